#include "betriebe/mahnwesen/dunning.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_brief.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/als_text.h"
#include "db/inliste.h"
#include "finance/ausgang_offen.h"
#include "money/money.h"
#include "common/log.h"
#include "fmtde/fmtde.h"
#include "schema/regel.h"
#include "settings/settings.h"

namespace kh::betriebe {

namespace chr = std::chrono;

namespace {

const char* const kMahnNichtFinal = "Mahnung kann nur für finalisierte Rechnungen angelegt werden";
const char* const kMahnHoechste = "höchste Mahnstufe (3) wurde bereits versendet";
// The settings row whose lock serialises the drawing of dunning numbers.
const char* const kMahnZaehler = "dunning_number_lock";

std::string mahnKeineZeile() { return db::NoRows().what(); }

std::string mahnDatum10(const db::Value& v) {
  std::string s = v.asString();
  return s.size() > 10 ? s.substr(0, 10) : s;
}

std::string mahnZeit19(const db::Value& v) {
  std::string s = v.asString();
  return s.size() > 19 ? s.substr(0, 19) : s;
}

std::optional<std::string> mahnOptText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

std::string mahnSperrKlausel(const db::Dialect& d) { return d == db::kMariaDB ? " FOR UPDATE" : ""; }

double mahnGebuehr(const Betrieb& b, int64_t level) {
  switch (level) {
    case 1: return b.DunningFeeLevel1;
    case 2: return b.DunningFeeLevel2;
    case 3: return b.DunningFeeLevel3;
    default: return 0;
  }
}

// Highest level and the latest dunning (highest level, then highest id) of
// an invoice: level, fee, new deadline.
struct MahnLetzte {
  int64_t Stufe = 0;
  double Gebuehr = 0;
  std::string Frist;
};

// Inside a transaction on MariaDB the read locks (sperre " FOR UPDATE"), so
// that it sees the latest committed rows rather than the transaction's
// snapshot.
template <class Q>
MahnLetzte mahnLetzteLesen(Q& q, int64_t documentID, const std::string& sperre = "") {
  MahnLetzte out;
  try {
    auto r = q.queryOpt(
        "SELECT `level`, `fee`, `new_due_date` FROM `dunnings` WHERE `document_id` = ? "
        "ORDER BY `level` DESC, `id` DESC LIMIT 1" + sperre,
        {documentID});
    if (r) {
      out.Stufe = r->template get<int64_t>(0);
      out.Gebuehr = r->template get<double>(1);
      if (!r->at(2).isNull()) out.Frist = mahnDatum10(r->at(2));
    }
  } catch (const std::exception& e) {
    // An unreadable history counts as none, as the proposal documents; but
    // a deadlock has ended the transaction, which must then run again.
    if (db::isTransient(e)) throw;
  }
  return out;
}

// The date of the invoice's first reminder and whether its printed texts
// point out the default (the 30-day rule of § 286 Abs. 3 BGB); documents
// as d. Two columns.
#define KH_MAHN_VERZUG_SPALTEN \
  "(SELECT MIN(x.`dunning_date`) FROM `dunnings` x WHERE x.`document_id` = d.`id` AND x.`level` = 1), " \
  "CASE WHEN COALESCE(d.`payment_terms`, '') LIKE '%Verzug%' " \
  "OR (d.`additional_text_enabled` = 1 AND COALESCE(d.`additional_text`, '') LIKE '%Verzug%') " \
  "OR (d.`notes_customer_enabled` = 1 AND COALESCE(d.`notes_customer`, '') LIKE '%Verzug%') THEN 1 ELSE 0 END"

const std::string& mahnSelect() {
  static const std::string s =
      "SELECT dn.`id`, dn.`dunning_number`, dn.`document_id`, dn.`level`, dn.`dunning_date`, dn.`fee`, "
      "dn.`interest`, dn.`due_date`, dn.`new_due_date`, dn.`notes`, d.`document_number`, d.`document_date`, "
      "d.`total_gross`, d.`paid_amount`, COALESCE(d.`currency`, 'EUR'), d.`customer_id`, d.`betrieb_id`, "
      "c.`company_name`, c.`first_name`, c.`last_name`, dn.`sent_at`, COALESCE(b.`name`, ''), c.`email`, "
      "CASE WHEN c.`type` = 'company' THEN 1 ELSE 0 END, " KH_MAHN_VERZUG_SPALTEN ", " +
      finance::AusgangOffenSQL("d") +
      " FROM `dunnings` dn JOIN `documents` d ON d.`id` = dn.`document_id` "
      "JOIN `customers` c ON c.`id` = d.`customer_id` JOIN `betriebe` b ON b.`id` = d.`betrieb_id` ";
  return s;
}

Dunning scanDunning(const db::Row& r) {
  Dunning x;
  size_t i = 0;
  x.ID = r.get<int64_t>(i++);
  x.DunningNumber = mahnOptText(r.at(i++));
  x.DocumentID = r.get<int64_t>(i++);
  x.Level = r.get<int64_t>(i++);
  x.DunningDate = mahnDatum10(r.at(i++));
  x.Fee = r.get<double>(i++);
  x.Interest = r.get<double>(i++);
  x.DueDate = mahnDatum10(r.at(i++));
  if (!r.at(i).isNull() && !r.at(i).asString().empty()) x.NewDueDate = mahnDatum10(r.at(i));
  ++i;
  x.Notes = mahnOptText(r.at(i++));
  x.DocumentNumber = r.get<std::string>(i++);
  x.DocumentDate = mahnDatum10(r.at(i++));
  x.TotalGross = r.get<double>(i++);
  x.PaidAmount = r.get<double>(i++);
  x.Currency = r.get<std::string>(i++);
  x.CustomerID = r.get<int64_t>(i++);
  x.BetriebID = r.get<int64_t>(i++);
  auto company = mahnOptText(r.at(i++));
  auto first = mahnOptText(r.at(i++));
  auto last = mahnOptText(r.at(i++));
  x.CustomerDisplay = customerDisplay(company, first, last);
  if (!r.at(i).isNull() && !r.at(i).asString().empty()) x.SentAt = mahnZeit19(r.at(i));
  ++i;
  x.BetriebName = r.get<std::string>(i++);
  x.CustomerEmail = mahnOptText(r.at(i++));
  x.Firma = r.get<int64_t>(i++) == 1;
  x.ErsteMahnung = r.at(i).isNull() ? "" : mahnDatum10(r.at(i));
  ++i;
  x.VerzugHinweis = r.get<int64_t>(i++) == 1;
  x.Offen = money::RoundN(r.opt<double>(i++).value_or(0), 2);
  return x;
}

std::vector<Dunning> mahnListe(const db::DB& db, const std::string& where, const db::Params& p) {
  db::Rows rows;
  try {
    rows = db.query(mahnSelect() + where, p);
  } catch (const std::exception& e) {
    throw Error(std::string("Mahnungen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<Dunning> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanDunning(r));
  return out;
}

// Lock flag and type of a document; "Rechnung nicht gefunden" when missing.
void mahnRechnungPruefen(const std::optional<db::Row>& r) {
  if (!r) throw NotFound("Rechnung nicht gefunden: " + mahnKeineZeile());
}

}  // namespace

// ---- free functions --------------------------------------------------------

bool Mahnsperre::Aktiv() const { return Bis.empty() || Bis >= heuteText(); }
bool Aktiv(const std::optional<Mahnsperre>& s) { return s && s->Aktiv(); }

int64_t tageUeberfaellig(const std::string& dueDate) {
  auto d = datumLesen(trim(dueDate));
  if (!d) return 0;
  return (heuteLokal() - *d).count();
}

std::string customerDisplay(const std::optional<std::string>& company, const std::optional<std::string>& first,
                            const std::optional<std::string>& last) {
  if (company && !trim(*company).empty()) return trim(*company);
  return trim(trim(first.value_or("")) + " " + trim(last.value_or("")));
}

std::string naechsteStufeAb(const Betrieb& b, const std::string& dueDate, int64_t level,
                            const std::string& previousDeadline) {
  auto due = datumLesen(dueDate);
  if (!due) return "";
  int64_t tage = level == 2 ? b.DunningDaysLevel2 : level == 3 ? b.DunningDaysLevel3 : b.DunningDaysLevel1;
  if (tage <= 0) tage = 1;
  chr::sys_days a = *due + chr::days{tage};
  if (auto prev = datumLesen(previousDeadline)) {
    chr::sys_days bTag = *prev + chr::days{1};
    if (bTag > a) a = bTag;
  }
  return datumText(a);
}

std::string StufenName(int64_t level) {
  switch (level) {
    case 1: return "Zahlungserinnerung";
    case 2: return "2. Mahnung";
    case 3: return "3. (letzte) Mahnung";
    default: return "Mahnstufe " + std::to_string(level);
  }
}

std::string Dunning::LevelLabel() const {
  switch (Level) {
    case 1: return "1. Mahnung (Zahlungserinnerung)";
    case 2: return "2. Mahnung";
    case 3: return "3. Mahnung (letzte Mahnung)";
    default: return "Mahnstufe " + std::to_string(Level);
  }
}

std::string Dunning::EmailLevelLabel() const {
  switch (Level) {
    case 1: return "Zahlungserinnerung";
    case 2: return "Mahnung (2. Mahnstufe)";
    case 3: return "Mahnung (3. Mahnstufe – letzte Mahnung)";
    default: return "Mahnung";
  }
}

double DunningPreview::TotalWithFeeInterest() const {
  return money::RoundN(OpenAmount + DefaultFee + DefaultInterest, 2);
}

std::string DunningCandidate::StatusLabel() const {
  if (Status == "gesperrt") return "Mahnsperre";
  if (Status == "ausgeschoepft") return DeadlineRunning ? "letzte Mahnung – Frist läuft" : "Mahnstufen ausgeschöpft";
  if (Status == "wartet") return DeadlineRunning ? "Zahlungsfrist läuft" : "Zahlungsziel überschritten";
  if (Status == "faellig") return StufenName(NextLevel) + " fällig";
  return Status;
}

std::string nextDunningNumberTx(db::Tx& tx, int64_t /*betriebID*/, const std::string& prefix, int digits, int year) {
  // The counter lock serialises all drawers until the transaction ends, so
  // that two creations never read the same highest number.
  settings::ZaehlerSperren(tx, kMahnZaehler);
  char jahr[8];
  std::snprintf(jahr, sizeof jahr, "%04d", year);
  const std::string stamm = prefix + jahr + "-";
  // A locking read on MariaDB: it sees what others committed meanwhile,
  // not the snapshot the transaction began with.
  auto rows = tx.query("SELECT `dunning_number` FROM `dunnings` WHERE `dunning_number` LIKE ?" +
                           mahnSperrKlausel(tx.dialect()),
                       {stamm + "%"});
  int64_t hoechste = 0;
  for (const auto& r : rows) {
    std::string n = r.get<std::string>(0);
    if (n.size() <= stamm.size() || !startsWith(n, stamm)) continue;
    std::string rest = n.substr(stamm.size());
    if (rest.size() > 18 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    int64_t v = std::stoll(rest);
    if (v > hoechste) hoechste = v;
  }
  if (digits < 3) digits = 3;
  std::string zahl = std::to_string(hoechste + 1);
  if (int(zahl.size()) < digits) zahl.insert(0, size_t(digits) - zahl.size(), '0');
  return stamm + zahl;
}

namespace {

// Figures of nothing yet, with the four age classes.
Mahnkennzahlen kennzahlenLeer() {
  Mahnkennzahlen k;
  k.Alter = {{"1–30 Tage"}, {"31–60 Tage"}, {"61–90 Tage"}, {"über 90 Tage"}};
  return k;
}

// The sums to the cent and the age classes' shares of the open sum.
void kennzahlenAbschliessen(Mahnkennzahlen& k) {
  k.SummeOffen = money::RoundN(k.SummeOffen, 2);
  k.SummeFaellig = money::RoundN(k.SummeFaellig, 2);
  k.MahnkostenOffen = money::RoundN(k.MahnkostenOffen, 2);
  for (auto& a : k.Alter) {
    a.Summe = money::RoundN(a.Summe, 2);
    a.Anteil = k.SummeOffen > 0 ? money::RoundN(a.Summe / k.SummeOffen * 100, 2) : 0;
  }
}

}  // namespace

Mahnkennzahlen Kennzahlen(const std::vector<DunningCandidate>& candidates) {
  Mahnkennzahlen k = kennzahlenLeer();
  for (const auto& c : candidates) {
    ++k.Ueberfaellig;
    k.SummeOffen += c.OpenAmount;
    if (c.Status == "wartet") {
      ++k.Wartet;
    } else if (c.Status == "faellig") {
      ++k.Faellig;
      k.SummeFaellig += c.OpenAmount;
      if (c.NextLevel >= 1 && c.NextLevel <= 3) ++k.FaelligJeStufe[size_t(c.NextLevel)];
    } else if (c.Status == "gesperrt") {
      ++k.Gesperrt;
    } else if (c.Status == "ausgeschoepft") {
      ++k.Ausgeschoepft;
    }
    if (c.LastDunningID > 0 && c.LastSentAt.empty()) ++k.Unversendet;
    k.MahnkostenOffen += c.LastFeeInterest;
    size_t klasse = c.DaysOverdue > 90 ? 3 : c.DaysOverdue > 60 ? 2 : c.DaysOverdue > 30 ? 1 : 0;
    ++k.Alter[klasse].Anzahl;
    k.Alter[klasse].Summe += c.OpenAmount;
  }
  kennzahlenAbschliessen(k);
  return k;
}

// ---- proposal and creation ---------------------------------------------------

namespace {

// The columns of an invoice that a proposal needs, in this order; the
// queries of Preview and Previews select them.
constexpr const char* kVorschlagSpalten =
    "d.`betrieb_id`, d.`is_locked`, d.`document_type`, d.`document_number`, d.`due_date`, "
    "d.`total_gross`, d.`paid_amount`, c.`company_name`, c.`first_name`, c.`last_name`, "
    "CASE WHEN c.`type` = 'company' THEN 1 ELSE 0 END, d.`document_date`, COALESCE(d.`currency`, 'EUR'), "
    KH_MAHN_VERZUG_SPALTEN;

// The proposal from the invoice's row (kVorschlagSpalten), its business,
// its latest dunning and its block; the base rates are asked for only when
// statutory interest is due. Reads nothing itself.
DunningPreview mahnVorschlagRechnen(int64_t documentID, const db::Row& r, const Betrieb& b, const MahnLetzte& letzte,
                                    std::optional<Mahnsperre> sperre,
                                    const std::function<const std::vector<Basiszinsperiode>&()>& basiszinsen) {
  DunningPreview p;
  p.DocumentID = documentID;
  p.DocumentNumber = r.get<std::string>(3);
  p.DueDate = r.at(4).isNull() ? "" : mahnDatum10(r.at(4));
  p.TotalGross = money::RoundN(r.get<double>(5), 2);
  p.PaidAmount = money::RoundN(r.get<double>(6), 2);
  p.CustomerDisplay = customerDisplay(mahnOptText(r.at(7)), mahnOptText(r.at(8)), mahnOptText(r.at(9)));
  bool firma = r.get<int64_t>(10) == 1;
  p.DocumentDate = mahnDatum10(r.at(11));
  p.Currency = r.get<std::string>(12);

  p.CurrentLevel = letzte.Stufe;
  p.NextLevel = letzte.Stufe + 1;
  if (p.NextLevel > 3) throw Error(kMahnHoechste);
  p.DefaultFee = money::RoundN(mahnGebuehr(b, p.NextLevel) + letzte.Gebuehr, 2);
  p.OpenAmount = money::RoundN(r.get<double>(5) - r.get<double>(6), 2);
  if (p.OpenAmount <= 0.004 && letzte.Stufe == 0)
    throw Error("die Rechnung ist vollständig bezahlt - es gibt nichts zu mahnen");
  p.DaysOverdue = std::max<int64_t>(0, tageUeberfaellig(p.DueDate));

  p.InterestPct = firma ? b.DunningInterestPctB2B : b.DunningInterestPct;
  if (p.NextLevel >= 2) {
    auto v = VerzugAb(firma, p.DueDate, r.at(13).isNull() ? "" : mahnDatum10(r.at(13)), r.get<int64_t>(14) == 1);
    auto z = mahnZinsRechnen(b, firma, v, heuteLokal(), p.OpenAmount, basiszinsen);
    p.DefaultInterest = z.Betrag;
    p.ZinsAb = z.Ab;
    p.ZinsGrund = z.Grund;
    p.BasiszinsWarnung = z.Warnung;
    if (z.Gesetzlich && !z.Abschnitte.empty()) {
      p.InterestPct = money::RoundN(z.Satz, 2);
      p.InterestExplanation = VerzugszinsBeschreibung(z.Abschnitte);
      p.InterestSections = std::move(z.Abschnitte);
    }
    if (!p.BasiszinsWarnung.empty())
      log::line(log::kWarnung, "Mahnvorschlag " + p.DocumentNumber + ": " + p.BasiszinsWarnung);
  }
  if (Aktiv(sperre)) p.Sperre = std::move(sperre);
  const std::string heute = heuteText();
  std::string ab = naechsteStufeAb(b, p.DueDate, p.NextLevel, letzte.Frist);
  if (!ab.empty() && ab > heute) p.StufeAb = ab;
  if (!letzte.Frist.empty() && letzte.Frist >= heute) p.VorigeFrist = letzte.Frist;
  p.NochNichtFaellig = p.DueDate.empty() || p.DueDate >= heute;
  p.NewDueDate = datumText(heuteLokal() + chr::days{7});
  return p;
}

Mahnsperre mahnSperreAusZeile(int64_t documentID, const db::Row& r, size_t i) {
  Mahnsperre s;
  s.DocumentID = documentID;
  s.Grund = r.get<std::string>(i);
  s.Bis = r.at(i + 1).isNull() ? "" : mahnDatum10(r.at(i + 1));
  s.SeitAm = mahnDatum10(r.at(i + 2));
  return s;
}

}  // namespace

DunningPreview DunningRepository::Preview(int64_t documentID, bool sperreMoeglich) const {
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt(std::string("SELECT ") + kVorschlagSpalten +
                        " FROM `documents` d JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`id` = ?",
                    {documentID});
  } catch (const std::exception& e) {
    throw Error(std::string("Rechnung nicht gefunden: ") + e.what(), std::current_exception());
  }
  mahnRechnungPruefen(r);
  if (r->get<int64_t>(1) != 1 || r->get<std::string>(2) != "invoice") throw Error(kMahnNichtFinal);
  Betrieb b;
  try {
    b = Repository(DB).Get(r->get<int64_t>(0));
  } catch (const std::exception& e) {
    throw Error(std::string("Betrieb nicht gefunden: ") + e.what(), std::current_exception());
  }
  const MahnLetzte letzte = mahnLetzteLesen(DB, documentID);
  std::optional<Mahnsperre> sperre;
  try {
    if (sperreMoeglich) sperre = Sperre(documentID);
  } catch (const std::exception&) {
    // Read as none, a blocked invoice would be offered for dunning.
    rethrowWrapped("Mahnsperre konnte nicht gelesen werden");
  }
  std::optional<std::vector<Basiszinsperiode>> basis;
  return mahnVorschlagRechnen(documentID, *r, b, letzte, std::move(sperre),
                              [&]() -> const std::vector<Basiszinsperiode>& {
                                if (!basis) basis = LadeBasiszinssaetze(DB);
                                return *basis;
                              });
}

std::map<int64_t, DunningPreview> DunningRepository::Previews(const std::vector<int64_t>& documentIDs) const {
  std::map<int64_t, DunningPreview> out;
  std::map<int64_t, db::Row> belege;
  std::map<int64_t, MahnLetzte> letzte;
  std::map<int64_t, Mahnsperre> sperren;
  for (size_t start = 0; start < documentIDs.size(); start += 500) {
    const size_t n = std::min<size_t>(500, documentIDs.size() - start);
    db::Params p(documentIDs.begin() + long(start), documentIDs.begin() + long(start + n));
    const std::string in = db::platzhalter(n);
    for (auto& r : DB.query(std::string("SELECT ") + kVorschlagSpalten +
                                ", d.`id` FROM `documents` d JOIN `customers` c ON c.`id` = d.`customer_id` "
                                "WHERE d.`id` IN (" + in + ")",
                            p))
      belege.emplace(r.get<int64_t>(15), std::move(r));
    // As in Preview, an unreadable history counts as none.
    try {
      // By invoice, level, id: the last row of an invoice is its latest dunning.
      for (const auto& r : DB.query("SELECT `document_id`, `level`, `fee`, `new_due_date` FROM `dunnings` WHERE "
                                    "`document_id` IN (" + in + ") ORDER BY `document_id`, `level`, `id`",
                                    p)) {
        MahnLetzte& l = letzte[r.get<int64_t>(0)];
        l.Stufe = r.get<int64_t>(1);
        l.Gebuehr = r.get<double>(2);
        l.Frist = r.at(3).isNull() ? "" : mahnDatum10(r.at(3));
      }
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
    }
    try {
      for (const auto& r : DB.query("SELECT `document_id`, `reason`, `blocked_until`, `created_at` FROM "
                                    "`dunning_blocks` WHERE `document_id` IN (" + in + ")",
                                    p))
        sperren.emplace(r.get<int64_t>(0), mahnSperreAusZeile(r.get<int64_t>(0), r, 1));
    } catch (const std::exception&) {
      // Read as none, blocked invoices would be offered for dunning.
      rethrowWrapped("Mahnsperren konnten nicht gelesen werden");
    }
  }
  std::map<int64_t, std::optional<Betrieb>> betriebe;
  std::optional<std::vector<Basiszinsperiode>> basis;
  const auto basiszinsen = [&]() -> const std::vector<Basiszinsperiode>& {
    if (!basis) basis = LadeBasiszinssaetze(DB);
    return *basis;
  };
  for (const auto& [id, r] : belege) {
    if (r.get<int64_t>(1) != 1 || r.get<std::string>(2) != "invoice") continue;
    const int64_t betriebID = r.get<int64_t>(0);
    auto it = betriebe.find(betriebID);
    if (it == betriebe.end()) {
      std::optional<Betrieb> b;
      try {
        b = Repository(DB).Get(betriebID);
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
      }
      it = betriebe.emplace(betriebID, std::move(b)).first;
    }
    if (!it->second) continue;
    const auto l = letzte.find(id);
    const auto s = sperren.find(id);
    try {
      out.emplace(id, mahnVorschlagRechnen(id, r, *it->second, l == letzte.end() ? MahnLetzte{} : l->second,
                                           s == sperren.end() ? std::nullopt : std::optional<Mahnsperre>(s->second),
                                           basiszinsen));
    } catch (const Error&) {
      // Refused as Preview refuses it (highest level, nothing open): no proposal.
    }
  }
  return out;
}

int64_t DunningRepository::Create(int64_t documentID, int64_t level, const std::string& newDueDate,
                                  const std::string& notes, double fee, double interest) const {
  // The counter row exists before the transactions that lock it: creating
  // it inside them makes concurrent drawers deadlock on MariaDB.
  if (DB.isMariaDB()) {
    try {
      DB.exec("INSERT IGNORE INTO `settings` (`key`, `value`) VALUES (?, NULL)", {kMahnZaehler});
    } catch (const std::exception&) {
      // the counter row may exist already; the draw below reports a real failure
    }
  }
  return db::mitWiederholung([&]() -> int64_t {
    auto tx = DB.begin();
    // The invoice's row lock first: two creations for one invoice then see
    // each other's level, so each level is dunned at most once.
    std::optional<db::Row> r;
    try {
      r = tx.queryOpt("SELECT `betrieb_id`, `is_locked`, `document_type`, `due_date`, `document_date`, `status` "
                      "FROM `documents` WHERE `id` = ?" + mahnSperrKlausel(tx.dialect()),
                      {documentID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      throw Error(std::string("Rechnung nicht gefunden: ") + e.what(), std::current_exception());
    }
    mahnRechnungPruefen(r);
    if (r->get<int64_t>(1) != 1 || r->get<std::string>(2) != "invoice") throw Error(kMahnNichtFinal);
    MahnLetzte letzte = mahnLetzteLesen(tx, documentID, mahnSperrKlausel(tx.dialect()));
    int64_t erwartet = letzte.Stufe + 1;
    if (erwartet > 3) throw Error(kMahnHoechste);
    if (level != erwartet) throw Error("Mahnstufe passt nicht. Erwartet: " + std::to_string(erwartet));
    Betrieb b;
    try {
      b = Repository(DB, &tx).Get(r->get<int64_t>(0));
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      throw Error(std::string("Betrieb nicht gefunden: ") + e.what(), std::current_exception());
    }
    std::string nummer;
    try {
      int jahr = int(chr::year_month_day{heuteLokal()}.year());
      nummer = nextDunningNumberTx(tx, b.ID, b.DunningNumberPrefix, 5, jahr);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      throw Error(std::string("Mahnnummer konnte nicht vergeben werden: ") + e.what(), std::current_exception());
    }
    // An invoice without due date is dunned from its document date: the
    // column must hold a date on every database.
    std::string faellig = r->at(3).isNull() ? "" : mahnDatum10(r->at(3));
    if (faellig.empty()) faellig = mahnDatum10(r->at(4));
    int64_t id = 0;
    try {
      id = tx.exec("INSERT INTO `dunnings` (`dunning_number`, `document_id`, `level`, `dunning_date`, `fee`, "
                   "`interest`, `due_date`, `new_due_date`, `notes`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {nummer, documentID, level, heuteText(), fee, interest, faellig,
                    newDueDate.empty() ? db::Value() : db::Value(newDueDate),
                    notes.empty() ? db::Value() : db::Value(notes)})
               .lastInsertId;
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      throw Error(std::string("Mahnung konnte nicht angelegt werden: ") + e.what(), std::current_exception());
    }
    try {
      tx.exec("UPDATE `documents` SET `status` = 'overdue' WHERE `id` = ? AND `status` IN ('open', 'sent')",
              {documentID});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      throw Error(std::string("Rechnungsstatus konnte nicht aktualisiert werden: ") + e.what(),
                  std::current_exception());
    }
    tx.commit();
    return id;
  });
}

// ---- reading and changing ----------------------------------------------------

std::vector<Dunning> DunningRepository::List(int64_t betriebID) const {
  return mahnListe(DB, "WHERE d.`betrieb_id` = ? ORDER BY dn.`dunning_date` DESC, dn.`id` DESC", {betriebID});
}

std::vector<Dunning> DunningRepository::ListByDocument(int64_t documentID) const {
  return mahnListe(DB, "WHERE dn.`document_id` = ? ORDER BY dn.`level` ASC, dn.`id` ASC", {documentID});
}

std::vector<Dunning> DunningRepository::ListByCustomer(int64_t customerID, const BetriebFreigabe& allowed) const {
  return mahnListe(DB,
                   "WHERE d.`customer_id` = ? AND " + allowed.sql("d.`betrieb_id`") +
                       " ORDER BY dn.`dunning_date` DESC, dn.`id` DESC",
                   {customerID});
}

Dunning DunningRepository::Get(int64_t id) const {
  return scanDunning(DB.queryRow(mahnSelect() + "WHERE dn.`id` = ?", {id}));
}

void DunningRepository::Delete(int64_t id) const { DB.exec("DELETE FROM `dunnings` WHERE `id` = ?", {id}); }

void DunningRepository::MarkSent(int64_t id) const {
  DB.exec("UPDATE `dunnings` SET `sent_at` = ? WHERE `id` = ?", {jetztText(), id});
}

// ---- dunning blocks ------------------------------------------------------------

std::optional<Mahnsperre> DunningRepository::Sperre(int64_t documentID) const {
  auto r = DB.queryOpt("SELECT `reason`, `blocked_until`, `created_at` FROM `dunning_blocks` WHERE `document_id` = ?",
                       {documentID});
  if (!r) return std::nullopt;
  Mahnsperre s;
  s.DocumentID = documentID;
  s.Grund = r->get<std::string>(0);
  s.Bis = r->at(1).isNull() ? "" : mahnDatum10(r->at(1));
  s.SeitAm = mahnDatum10(r->at(2));
  return s;
}

void DunningRepository::SperreSetzen(int64_t documentID, const std::string& reason, const std::string& until,
                                     int64_t userID) const {
  std::string grund = trim(reason);
  if (grund.empty()) throw Error("bitte einen Grund für die Mahnsperre angeben");
  // Held to its column (characters, not bytes): a longer reason is
  // refused naming the field, never cut.
  grund = schema::WertPruefen("dunning_blocks", "reason", grund);
  std::string bis = trim(until);
  if (!bis.empty()) {
    if (bis.size() != 10 || !datumLesen(bis)) throw Error("ungültiges Datum für das Ende der Mahnsperre");
    if (bis < heuteText()) throw Error("das Ende der Mahnsperre liegt in der Vergangenheit");
  }
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt("SELECT `is_locked`, `document_type` FROM `documents` WHERE `id` = ?", {documentID});
  } catch (const std::exception& e) {
    throw Error(std::string("Rechnung nicht gefunden: ") + e.what(), std::current_exception());
  }
  mahnRechnungPruefen(r);
  if (r->get<int64_t>(0) != 1 || r->get<std::string>(1) != "invoice") throw Error(kMahnNichtFinal);
  db::Value bisWert = bis.empty() ? db::Value() : db::Value(bis);
  db::Value nutzer = userID > 0 ? db::Value(userID) : db::Value();
  std::string jetzt = jetztText();
  auto res = DB.exec(
      "UPDATE `dunning_blocks` SET `reason` = ?, `blocked_until` = ?, `created_by` = ?, `created_at` = ? "
      "WHERE `document_id` = ?",
      {grund, bisWert, nutzer, jetzt, documentID});
  // Both engines count the rows matched: a row set again to the same
  // values within one second counts too.
  if (res.rowsAffected > 0) return;
  DB.exec("INSERT INTO `dunning_blocks` (`document_id`, `reason`, `blocked_until`, `created_by`, `created_at`) "
          "VALUES (?, ?, ?, ?, ?)",
          {documentID, grund, bisWert, nutzer, jetzt});
}

void DunningRepository::SperreAufheben(int64_t documentID) const {
  DB.exec("DELETE FROM `dunning_blocks` WHERE `document_id` = ?", {documentID});
}

// ---- overview --------------------------------------------------------------------

namespace {

// The overview as one SELECT over the invoices of a business: each row is
// an invoice with its customer, its block, its newest dunning (highest
// level, then highest id) and what the figures need. The state is decided
// here, in SQL, so that the counts, the sums and the state filter of a page
// agree with the entries loaded. Dates compare as text against day limits
// worked out beforehand, which holds for DATE columns and for dates stored
// as text alike:
//   "gesperrt"      a block without end or ending today or later;
//   "ausgeschoepft" the newest dunning has level 3;
//   "faellig"       due date + the next level's days is today or earlier
//                   and the newest deadline (if any) lies before today;
//   "wartet"        otherwise.
struct MahnAbfrage {
  std::string sql;
  db::Params p;
};

// The day limits of a business's levels as of today.
struct MahnTage {
  std::string heute, grenze1, grenze2, grenze3;
};

MahnTage mahnTage(const Betrieb& b, chr::sys_days heuteTag) {
  // due_date < grenze(tage)  <=>  due_date + tage <= today
  auto grenze = [&](int64_t tage) {
    if (tage <= 0) tage = 1;
    return datumText(heuteTag - chr::days{tage - 1});
  };
  return {datumText(heuteTag), grenze(b.DunningDaysLevel1), grenze(b.DunningDaysLevel2),
          grenze(b.DunningDaysLevel3)};
}

// The state of an entry over d, s and ld; its parameters are those of
// mahnZustandParameter, in that order.
constexpr const char* kMahnZustand =
    "CASE WHEN s.`document_id` IS NOT NULL AND (s.`blocked_until` IS NULL OR s.`blocked_until` >= ?) "
    "THEN 'gesperrt' WHEN COALESCE(ld.`level`, 0) >= 3 THEN 'ausgeschoepft' "
    "WHEN ((COALESCE(ld.`level`, 0) <= 0 AND d.`due_date` < ?) OR (ld.`level` = 1 AND d.`due_date` < ?) "
    "OR (ld.`level` = 2 AND d.`due_date` < ?)) "
    "AND (ld.`new_due_date` IS NULL OR ld.`new_due_date` < ?) THEN 'faellig' ELSE 'wartet' END";

void mahnZustandParameter(db::Params& p, const MahnTage& t) {
  for (const auto* v : {&t.heute, &t.grenze1, &t.grenze2, &t.grenze3, &t.heute}) p.emplace_back(*v);
}

// The block and the newest dunning (highest level, then highest id) of d.
constexpr const char* kMahnVerbunden =
    "LEFT JOIN `dunning_blocks` s ON s.`document_id` = d.`id` "
    "LEFT JOIN `dunnings` ld ON ld.`document_id` = d.`id` AND NOT EXISTS (SELECT 1 FROM `dunnings` x "
    "WHERE x.`document_id` = d.`id` AND (x.`level` > ld.`level` OR (x.`level` = ld.`level` AND x.`id` > ld.`id`))) ";

// The documents of the dunning queries over a business. MariaDB is named
// the index their condition is made for: weighing each of the documents'
// indexes for every such query cost it more than the query itself.
std::string mahnBelege(bool mariadb) {
  return mariadb ? "FROM `documents` d FORCE INDEX (`idx_documents_mahnstand`) " : "FROM `documents` d ";
}

// The overdue finalised invoices of a business with an open amount; the
// parameters are the business and today. `mitKunde`: only those of a
// customer (see mahnUebersichtAbfrage). `grenzen`: further bounds of the
// due date (each ending in " AND ", their parameters before today's), put
// first: of two upper bounds SQLite's walk of the due dates takes the first.
std::string mahnBedingung(bool mitKunde, const std::string& grenzen = "") {
  return std::string("WHERE d.`betrieb_id` = ? AND d.`is_locked` = 1 AND d.`document_type` = 'invoice' "
                     "AND d.`status` IN ('open', 'sent', 'partially_paid', 'overdue') "
                     "AND d.`due_date` IS NOT NULL AND ") +
         grenzen + "d.`due_date` < ? AND " +
         finance::AusgangOffenSQL("d") + " > 0.004" +
         (mitKunde ? " AND d.`customer_id` IS NOT NULL" : "");
}

// The invoices that have a dunning or a block: only their state needs the
// dunnings and blocks; every other overdue invoice stands at level 0,
// unblocked, due once its due date is past the first level's days. Read
// from the dunnings and blocks to their documents (a few against many).
std::string mahnBelegeBesondere() {
  return "FROM (SELECT `document_id` FROM `dunnings` UNION SELECT `document_id` FROM `dunning_blocks`) m JOIN "
         "`documents` d ON d.`id` = m.`document_id` ";
}

// The overdue invoices of a business (see mahnBedingung, with a customer) as
// they stand without dunning and block: due (1) or waiting (0), the age
// class and the open amount, from the index; its parameters are the
// first level's limit, the age limits of 90, 60 and 30 days, the business
// and today.
std::string mahnSchlichtSQL(bool mariadb, bool besondere) {
  return "SELECT CASE WHEN d.`due_date` < ? THEN 1 ELSE 0 END AS ms_faellig, CASE WHEN d.`due_date` < ? THEN 3 WHEN "
         "d.`due_date` < ? THEN 2 WHEN d.`due_date` < ? THEN 1 ELSE 0 END AS ms_klasse, ROUND(" +
         finance::AusgangOffenSQL("d") + ", 2) AS ms_offen " + (besondere ? mahnBelegeBesondere() : mahnBelege(mariadb)) +
         mahnBedingung(true);
}

// `mitNamen` false: without the customer's and the business's names, for
// figures over all entries. An invoice of a customer counts either way: the
// customer join only leaves out invoices without one (the foreign key keeps
// every other customer there), so that is asked of the invoice itself and
// the figures need no customer row per invoice.
// `marke`: read by the index of the overview's mark (`mahnbar`), which
// holds the overview's invoices alone in its order, for the days between
// the bounds of a page.
MahnAbfrage mahnUebersichtAbfrage(const Betrieb& b, int64_t documentID, bool mariadb, bool mitNamen = true,
                                  bool besondere = false, const std::string& grenzen = "",
                                  const db::Params& grenzenP = {}, bool marke = false) {
  const chr::sys_days heuteTag = heuteLokal();
  const MahnTage t = mahnTage(b, heuteTag);
  auto vor = [&](int64_t tage) { return datumText(heuteTag - chr::days{tage}); };
  MahnAbfrage q;
  q.sql =
      "SELECT d.`id` AS mu_id, d.`document_number` AS mu_nummer, d.`total_gross` AS mu_brutto, "
      "d.`paid_amount` AS mu_bezahlt, d.`document_date` AS mu_datum, d.`due_date` AS mu_faellig, "
      "COALESCE(d.`currency`, 'EUR') AS mu_waehrung, d.`customer_id` AS mu_kunde, " +
      std::string(mitNamen ? "c.`email` AS mu_email, COALESCE(b.`name`, '') AS mu_betrieb, c.`company_name` AS mu_firma, "
                             "c.`first_name` AS mu_vorname, c.`last_name` AS mu_nachname, "
                           : "") +
      "s.`document_id` AS mu_sperre, s.`reason` AS mu_grund, "
      "s.`blocked_until` AS mu_bis, s.`created_at` AS mu_seit, COALESCE(ld.`id`, 0) AS mu_mahnung, "
      "COALESCE(ld.`dunning_number`, '') AS mu_mahnnummer, COALESCE(ld.`level`, 0) AS mu_stufe, "
      "ld.`dunning_date` AS mu_mahndatum, ld.`new_due_date` AS mu_frist, ld.`sent_at` AS mu_versandt, "
      "ROUND(COALESCE(ld.`fee`, 0) + COALESCE(ld.`interest`, 0), 2) AS mu_kosten, "
      "ROUND(" + finance::AusgangOffenSQL("d") + ", 2) AS mu_offen, " +
      std::string(kMahnZustand) +
      " AS mu_zustand, "
      "CASE WHEN ld.`new_due_date` >= ? THEN 1 ELSE 0 END AS mu_laeuft, "
      "CASE WHEN ld.`id` IS NOT NULL AND (ld.`sent_at` IS NULL OR ld.`sent_at` = '') THEN 1 ELSE 0 END "
      "AS mu_unversandt, "
      "CASE WHEN d.`due_date` < ? THEN 3 WHEN d.`due_date` < ? THEN 2 WHEN d.`due_date` < ? THEN 1 ELSE 0 END "
      "AS mu_klasse " +
      // one document is found by its id
      (documentID > 0 ? std::string("FROM `documents` d ")
       : marke        ? std::string("FROM `documents` d") +
                     (mariadb ? " FORCE INDEX (`idx_documents_mahnbar`) " : " INDEXED BY `idx_documents_mahnbar` ")
       : besondere    ? mahnBelegeBesondere()
                      : mahnBelege(mariadb)) +
      std::string(mitNamen ? "JOIN `customers` c ON c.`id` = d.`customer_id` JOIN `betriebe` b ON b.`id` = d.`betrieb_id` "
                           : "") +
      kMahnVerbunden + mahnBedingung(!mitNamen, grenzen) + (marke ? " AND d.`mahnbar` = 1" : "");
  mahnZustandParameter(q.p, t);
  for (const auto& v : {t.heute, vor(90), vor(60), vor(30)}) q.p.emplace_back(v);
  q.p.emplace_back(b.ID);
  q.p.insert(q.p.end(), grenzenP.begin(), grenzenP.end());
  q.p.emplace_back(t.heute);
  if (documentID > 0) {
    q.sql += " AND d.`id` = ?";
    q.p.push_back(documentID);
  }
  return q;
}

Betrieb mahnBetrieb(const db::DB& db, int64_t betriebID) {
  try {
    return Repository(db).Get(betriebID);
  } catch (const std::exception& e) {
    throw Error(std::string("Betrieb nicht gefunden: ") + e.what(), std::current_exception());
  }
}

// The place of the row before the page that begins `ab` rows into the
// overview in state `stand` (all when empty, "faellig", "wartet"): the
// due date and number of the row `ab - 1`, counted in the index of the
// invoices the overview lists (`mahnbar`, see the schema), which holds them
// in the overview's order with nothing else, so that the rows passed are
// read from the index alone, without their rows, dunnings or a sort. By
// their due date alone stand those without dunning and block (due once
// the first level's days have passed); those with one (a few) are read
// first with their state, and counted by their id instead. An empty due
// date: the overview holds no row there. None for the other states, whose
// entries are those few alone.
std::optional<UebersichtStelle> mahnSeitenStelle(const db::DB& db, const Betrieb& b, const std::string& stand,
                                                 size_t ab) {
  if (!stand.empty() && stand != "faellig" && stand != "wartet") return std::nullopt;
  const MahnTage t = mahnTage(b, heuteLokal());
  std::string bedingung;
  db::Params p{b.ID, t.heute};
  if (!stand.empty()) {
    std::vector<int64_t> besondere, imStand;
    const MahnAbfrage q = mahnUebersichtAbfrage(b, 0, db.isMariaDB(), false, true);
    try {
      for (const auto& r : db.query("SELECT t.mu_id, t.mu_zustand FROM (" + q.sql + ") t", q.p)) {
        besondere.push_back(r.get<int64_t>(0));
        if (r.get<std::string>(1) == stand) imStand.push_back(r.get<int64_t>(0));
      }
    } catch (const std::exception& e) {
      throw Error(std::string("überfällige Rechnungen konnten nicht geladen werden: ") + e.what(),
                  std::current_exception());
    }
    bedingung = std::string(" AND ((d.`due_date`") + (stand == "faellig" ? " < ?" : " >= ?") +
                (besondere.empty() ? "" : " AND d.`id` NOT IN (" + db::zahlenText(besondere) + ")") + ")" +
                (imStand.empty() ? "" : " OR d.`id` IN (" + db::zahlenText(imStand) + ")") + ")";
    p.push_back(t.grenze1);
  }
  p.push_back(int64_t(ab - 1));
  const std::string index = db.isMariaDB() ? " FORCE INDEX (`idx_documents_mahnbar`)" : " INDEXED BY `idx_documents_mahnbar`";
  std::optional<db::Row> r;
  try {
    r = db.queryOpt(std::string(db::kAlsText) + "SELECT d.`due_date`, d.`document_number` FROM `documents` d" + index +
                        " WHERE d.`mahnbar` = 1 AND d.`betrieb_id` = ? AND d.`due_date` < ?" + bedingung +
                        " ORDER BY d.`due_date`, d.`document_number` LIMIT 1 OFFSET ?",
                    p);
  } catch (const std::exception& e) {
    throw Error(std::string("überfällige Rechnungen konnten nicht geladen werden: ") + e.what(),
                std::current_exception());
  }
  if (!r) return UebersichtStelle{};
  return UebersichtStelle{mahnDatum10(r->at(0)), r->get<std::string>(1)};
}

}  // namespace

std::vector<DunningCandidate> DunningRepository::uebersicht(int64_t betriebID, int64_t documentID) const {
  return uebersichtLaden(betriebID, documentID, std::nullopt, 0);
}

std::vector<DunningCandidate> DunningRepository::Uebersicht(int64_t betriebID, const std::string& stand,
                                                            size_t hoechstens, size_t ab,
                                                            const std::optional<UebersichtStelle>& nach,
                                                            const std::optional<UebersichtStelle>& vor) const {
  return uebersichtLaden(betriebID, 0, stand, hoechstens, ab, nach, vor);
}

int64_t DunningRepository::UebersichtAnzahl(int64_t betriebID, const std::string& stand,
                                            const Mahnkennzahlen& k) const {
  // The figures count every state; only the running deadlines are counted
  // on their own.
  if (stand.empty()) return k.Ueberfaellig;
  if (stand == "faellig") return k.Faellig;
  if (stand == "wartet") return k.Wartet;
  if (stand == "gesperrt") return k.Gesperrt;
  if (stand == "ausgeschoepft") return k.Ausgeschoepft;
  MahnAbfrage q = mahnUebersichtAbfrage(mahnBetrieb(DB, betriebID), 0, DB.isMariaDB(), false);
  const std::string sql = "SELECT COUNT(*) FROM (" + q.sql + ") t WHERE t.mu_laeuft = 1";
  try {
    return stand == "frist" ? DB.queryRow(sql, q.p).get<int64_t>(0) : 0;
  } catch (const std::exception& e) {
    throw Error(std::string("überfällige Rechnungen konnten nicht gezählt werden: ") + e.what(), std::current_exception());
  }
}

std::vector<DunningCandidate> DunningRepository::uebersichtLaden(int64_t betriebID, int64_t documentID,
                                                                 const std::optional<std::string>& stand,
                                                                 size_t hoechstens, size_t ab,
                                                                 const std::optional<UebersichtStelle>& nach,
                                                                 const std::optional<UebersichtStelle>& vor) const {
  const Betrieb b = mahnBetrieb(DB, betriebID);
  const std::string heute = heuteText();
  if (documentID <= 0 && hoechstens > 0 && ab > 0 && !nach && !vor) {
    // A page asked by its number: the place of the row before it is found
    // by the index of the invoices the overview lists (see
    // mahnSeitenStelle), and the page goes on from there as from a link's
    // place; the rows before it are never read with their state.
    if (const auto stelle = mahnSeitenStelle(DB, b, stand.value_or(""), ab)) {
      if (stelle->Faellig.empty()) return {};
      return uebersichtLaden(betriebID, 0, stand, hoechstens, 0, *stelle);
    }
  }
  MahnAbfrage q = mahnUebersichtAbfrage(b, documentID, DB.isMariaDB());
  // A page that goes on from a row's place (after it, or back from it),
  // read in the direction away from it.
  const std::optional<UebersichtStelle>& stelle = nach ? nach : vor;
  const bool rueckwaerts = !nach && vor;
  if (documentID <= 0 && hoechstens > 0) {
    // A page of them: the invoices without dunning and block (the most)
    // stand by their due date alone, so the due date of the last one the
    // page can show is found in the order of the index (from the place the
    // page goes on from, when it has one), and only those due between that
    // place and then, and the others among them, are read with their state.
    const MahnTage t = mahnTage(b, heuteLokal());
    const std::string s = stand.value_or("");
    std::string tage;
    db::Params p{b.ID, t.heute};
    if (s == "faellig") {
      tage = " AND d.`due_date` < ?";
      p.push_back(t.grenze1);
    } else if (s == "wartet") {
      tage = " AND d.`due_date` >= ?";
      p.push_back(t.grenze1);
    }
    // The rows after the place (before it, going back), by due date and
    // then number, as a range of the due dates: the same day's rows are
    // told apart by their numbers.
    std::string abStelle;
    db::Params abStelleP;
    if (stelle) {
      const char* mit = rueckwaerts ? " <= " : " >= ";
      const char* echt = rueckwaerts ? " < " : " > ";
      abStelle = std::string(" AND d.`due_date`") + mit + "? AND (d.`due_date`" + echt + "? OR d.`document_number`" +
                 echt + "?)";
      abStelleP = {stelle->Faellig, stelle->Faellig, stelle->Nummer};
    }
    std::optional<std::string> grenze;
    if (s.empty() || s == "faellig" || s == "wartet") {
      // By the index of the open invoices alone, in the order of their due
      // dates: the walk to the page's last day passes no paid invoice.
      const std::string index = DB.isMariaDB() ? " FORCE INDEX (`idx_documents_nur_offen`)"
                                               : " INDEXED BY `idx_documents_nur_offen`";
      db::Params gp = p;
      gp.insert(gp.end(), abStelleP.begin(), abStelleP.end());
      auto r = DB.queryOpt("SELECT d.`due_date` FROM `documents` d" + index + " " + mahnBedingung(true) + tage +
                               " AND d.`offener_posten` = 1" + abStelle +
                               " AND NOT EXISTS (SELECT 1 FROM `dunnings` x WHERE x.`document_id` = d.`id`) AND NOT "
                               "EXISTS (SELECT 1 FROM `dunning_blocks` x WHERE x.`document_id` = d.`id`) ORDER BY "
                               "d.`due_date`" + (rueckwaerts ? " DESC" : "") + " LIMIT 1 OFFSET " +
                               std::to_string(ab + hoechstens - 1),
                           gp);
      // Fewer than a page: every one of them.
      grenze = r ? mahnDatum10(r->at(0)) : std::string(rueckwaerts ? "1000-01-01" : "9999-12-31");
    }
    // The due dates the page lies between: from the place (when it has one)
    // to the bound found, in the direction read.
    std::string grenzen;
    db::Params grenzenP;
    if (stelle) {
      grenzen += std::string("d.`due_date`") + (rueckwaerts ? " <= " : " >= ") + "? AND ";
      grenzenP.push_back(stelle->Faellig);
    }
    if (grenze) {
      grenzen += std::string("d.`due_date`") + (rueckwaerts ? " >= " : " <= ") + "? AND ";
      grenzenP.push_back(*grenze);
    }
    // Between those days every entry of the overview (with a dunning or a
    // block or none) comes from the index of its mark, the few rows of the
    // page and those it passes; without such a bound (the states only a
    // dunning or a block gives) the entries with one alone.
    q = grenze ? mahnUebersichtAbfrage(b, 0, DB.isMariaDB(), true, false, grenzen, grenzenP, true)
               : mahnUebersichtAbfrage(b, 0, DB.isMariaDB(), true, true, grenzen, grenzenP);
  }
  std::string sql = "SELECT * FROM (" + q.sql + ") t";
  std::vector<std::string> bedingungen;
  if (stand && !stand->empty()) {
    // "frist": every entry whose newest deadline still runs, whatever its state.
    if (*stand == "frist") {
      bedingungen.push_back("t.mu_laeuft = 1");
    } else {
      bedingungen.push_back("t.mu_zustand = ?");
      q.p.push_back(*stand);
    }
  }
  if (stelle && hoechstens > 0) {
    const char* echt = rueckwaerts ? " < " : " > ";
    bedingungen.push_back(std::string("(t.mu_faellig") + echt + "? OR (t.mu_faellig = ? AND t.mu_nummer" + echt + "?))");
    q.p.insert(q.p.end(), {stelle->Faellig, stelle->Faellig, stelle->Nummer});
  }
  for (size_t i = 0; i < bedingungen.size(); ++i) sql += (i ? " AND " : " WHERE ") + bedingungen[i];
  sql += rueckwaerts ? " ORDER BY t.mu_faellig DESC, t.mu_nummer DESC" : " ORDER BY t.mu_faellig ASC, t.mu_nummer ASC";
  if (hoechstens > 0) sql += " LIMIT " + std::to_string(hoechstens) + " OFFSET " + std::to_string(ab);
  db::Rows rows;
  try {
    rows = DB.query(sql, q.p);
  } catch (const std::exception& e) {
    throw Error(std::string("überfällige Rechnungen konnten nicht geladen werden: ") + e.what(),
                std::current_exception());
  }
  std::vector<DunningCandidate> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    DunningCandidate c;
    c.DocumentID = r.get<int64_t>(0);
    c.DocumentNumber = r.get<std::string>(1);
    c.TotalGross = r.get<double>(2);
    c.PaidAmount = r.get<double>(3);
    c.DocumentDate = mahnDatum10(r.at(4));
    c.DueDate = mahnDatum10(r.at(5));
    c.Currency = r.get<std::string>(6);
    c.CustomerID = r.get<int64_t>(7);
    c.CustomerEmail = mahnOptText(r.at(8));
    c.BetriebName = r.get<std::string>(9);
    c.CustomerDisplay = customerDisplay(mahnOptText(r.at(10)), mahnOptText(r.at(11)), mahnOptText(r.at(12)));
    if (c.CustomerDisplay.empty()) c.CustomerDisplay = c.DocumentNumber;
    // what the ledger still holds for it (mu_offen)
    c.OpenAmount = money::RoundN(r.get<double>(24), 2);
    if (!r.at(13).isNull()) {
      Mahnsperre s;
      s.DocumentID = c.DocumentID;
      s.Grund = r.get<std::string>(14);
      s.Bis = r.at(15).isNull() ? "" : mahnDatum10(r.at(15));
      s.SeitAm = mahnDatum10(r.at(16));
      c.Sperre = s;
    }
    c.LastDunningID = r.get<int64_t>(17);
    if (c.LastDunningID > 0) {
      c.LastDunningNumber = r.get<std::string>(18);
      c.CurrentLevel = r.get<int64_t>(19);
      c.LastDunningDate = mahnDatum10(r.at(20));
      c.LastDeadline = r.at(21).isNull() ? "" : mahnDatum10(r.at(21));
      c.LastSentAt = r.at(22).isNull() ? "" : mahnZeit19(r.at(22));
      c.LastFeeInterest = money::RoundN(r.get<double>(23), 2);
    }
    c.Status = r.get<std::string>(25);
    c.DaysOverdue = tageUeberfaellig(c.DueDate);
    c.NextLevel = c.CurrentLevel + 1;
    c.DeadlineRunning = !c.LastDeadline.empty() && c.LastDeadline >= heute;
    if (c.Status != "gesperrt" && c.Status != "ausgeschoepft") {
      c.NextFee = mahnGebuehr(b, c.NextLevel);
      c.NextDueFrom = naechsteStufeAb(b, c.DueDate, c.NextLevel, c.LastDeadline);
    }
    out.push_back(std::move(c));
  }
  if (rueckwaerts) std::reverse(out.begin(), out.end());
  return out;
}

Mahnkennzahlen DunningRepository::KennzahlenDesBetriebs(int64_t betriebID) const {
  return KennzahlenDesBetriebs(mahnBetrieb(DB, betriebID));
}

Mahnkennzahlen DunningRepository::KennzahlenDesBetriebs(const Betrieb& b) const {
  // Grouped by state, level and age class (at most 64 rows), added up here:
  // each entry's state and class are worked out once, where a sum per figure
  // over the overview would work them out again for each of its twenty sums.
  // The overdue invoices as they stand without dunning and block come from
  // the index alone; those with a dunning or a block are taken off that and
  // added with their real state, so that the dunnings and blocks are read
  // for them only.
  MahnAbfrage q = mahnUebersichtAbfrage(b, 0, DB.isMariaDB(), false, true);
  const MahnTage t = mahnTage(b, heuteLokal());
  const chr::sys_days heuteTag = heuteLokal();
  auto vor = [&](int64_t tage) { return datumText(heuteTag - chr::days{tage}); };
  const db::Params schlicht{t.grenze1, vor(90), vor(60), vor(30), b.ID, t.heute};
  const std::string gruppiert = "SELECT CASE WHEN s.ms_faellig = 1 THEN 'faellig' ELSE 'wartet' END, 0, s.ms_klasse, "
                                "COUNT(*), COALESCE(SUM(s.ms_offen), 0), 0, 0 FROM (";
  const std::string nachGruppe = ") s GROUP BY s.ms_faellig, s.ms_klasse";
  struct Teil {
    std::string sql;
    db::Params p;
    int vorzeichen;
  };
  // All of them as they stand without dunning and block: the kept counts
  // and sums by due date, a sum over each stretch of days between the
  // limits of the first level and the age classes (each wholly due or
  // waiting and of one class), read as ranges of the key: worked out per
  // day and grouped, MariaDB spent most of the figures' time on the kept
  // days.
  std::vector<std::string> grenzen = {t.grenze1, vor(90), vor(60), vor(30), t.heute};
  std::sort(grenzen.begin(), grenzen.end());
  grenzen.erase(std::unique(grenzen.begin(), grenzen.end()), grenzen.end());
  // The first stretch, everything before the earliest limit, is the
  // business's kept total less the days from that limit on.
  std::string tage;
  db::Params tageP;
  for (size_t i = 0; i < grenzen.size() && grenzen[i] <= t.heute; ++i) {
    const std::string& bis = grenzen[i];
    const int klasse = bis <= vor(90) ? 3 : bis <= vor(60) ? 2 : bis <= vor(30) ? 1 : 0;
    tage += std::string(tage.empty() ? "" : " UNION ALL ") + "SELECT '" + (bis <= t.grenze1 ? "faellig" : "wartet") +
            "', 0, " + std::to_string(klasse) + ", ";
    if (i == 0) {
      const finance::KeptSumSQL anzahl = finance::FaelligVorSQL("dunnable", {b.ID}, bis);
      const finance::KeptSumSQL cent = finance::FaelligVorSQL("dunnable_cents", {b.ID}, bis);
      tage += anzahl.sql + ", " + cent.sql + " / 100.0, 0, 0";
      tageP.insert(tageP.end(), anzahl.params.begin(), anzahl.params.end());
      tageP.insert(tageP.end(), cent.params.begin(), cent.params.end());
      continue;
    }
    tage += "COALESCE(SUM(t.`dunnable`), 0), COALESCE(SUM(t.`dunnable_cents`), 0) / 100.0, 0, 0 FROM "
            "`open_due_totals` t WHERE t.`betrieb_id` = ? AND t.`due_date` < ? AND t.`due_date` >= ?";
    tageP.emplace_back(b.ID);
    tageP.emplace_back(bis);
    tageP.emplace_back(grenzen[i - 1]);
  }
  const std::vector<Teil> teile = {
      {tage, tageP, 1},
      {gruppiert + mahnSchlichtSQL(DB.isMariaDB(), true) + nachGruppe, schlicht, -1},
      {"SELECT t.mu_zustand, t.mu_stufe, t.mu_klasse, COUNT(*), COALESCE(SUM(t.mu_offen), 0), "
       "COALESCE(SUM(t.mu_unversandt), 0), COALESCE(SUM(t.mu_kosten), 0) FROM (" +
           q.sql + ") t GROUP BY t.mu_zustand, t.mu_stufe, t.mu_klasse",
       q.p, 1}};
  std::vector<std::pair<db::Row, int>> rows;
  try {
    for (const auto& teil : teile)
      for (auto& r : DB.query(teil.sql, teil.p)) rows.emplace_back(std::move(r), teil.vorzeichen);
  } catch (const std::exception& e) {
    throw Error(std::string("Mahnkennzahlen konnten nicht berechnet werden: ") + e.what(), std::current_exception());
  }
  Mahnkennzahlen k = kennzahlenLeer();
  for (const auto& [r, vorzeichen] : rows) {
    const std::string zustand = r.get<std::string>(0);
    const int64_t stufe = r.get<int64_t>(1), klasse = r.get<int64_t>(2), anzahl = vorzeichen * r.get<int64_t>(3);
    const double offen = vorzeichen * r.get<double>(4);
    k.Ueberfaellig += anzahl;
    k.SummeOffen += offen;
    if (zustand == "faellig") {
      k.Faellig += anzahl;
      k.SummeFaellig += offen;
      if (stufe >= 0 && stufe < 3) k.FaelligJeStufe[size_t(stufe) + 1] += anzahl;
    } else if (zustand == "wartet") {
      k.Wartet += anzahl;
    } else if (zustand == "gesperrt") {
      k.Gesperrt += anzahl;
    } else if (zustand == "ausgeschoepft") {
      k.Ausgeschoepft += anzahl;
    }
    k.Unversendet += vorzeichen * r.get<int64_t>(5);
    k.MahnkostenOffen += vorzeichen * r.get<double>(6);
    if (klasse >= 0 && klasse < 4) {
      k.Alter[size_t(klasse)].Anzahl += anzahl;
      k.Alter[size_t(klasse)].Summe += offen;
    }
  }
  kennzahlenAbschliessen(k);
  return k;
}

int64_t DunningRepository::FaelligeAnzahl(int64_t betriebID) const {
  return FaelligeAnzahl(mahnBetrieb(DB, betriebID));
}

db::Einzeilig DunningRepository::FaelligeFrage(const Betrieb& b, bool mariadb) {
  // The state alone, without the figures' sums: the menu asks this on every
  // page, and the invoices' part comes from an index.
  const MahnTage t = mahnTage(b, heuteLokal());
  db::Einzeilig f;
  // As the figures: those due without dunning and block from the index,
  // those with one by their real state.
  // (The age limits do not count here.)
  f.params.clear();
  // The kept invoices due before the first level's limit: the business's
  // total less the kept days from the limit on.
  const finance::KeptSumSQL faellig = finance::FaelligVorSQL("dunnable", {b.ID}, std::min(t.grenze1, t.heute));
  f.params = faellig.params;
  for (int i = 0; i < 4; ++i) f.params.emplace_back(t.grenze1);
  f.params.emplace_back(b.ID);
  f.params.emplace_back(t.heute);
  mahnZustandParameter(f.params, t);
  f.params.emplace_back(b.ID);
  f.params.emplace_back(t.heute);
  f.sql = "SELECT " + faellig.sql + " - (SELECT "
          "COALESCE(SUM(s.ms_faellig), 0) FROM (" + mahnSchlichtSQL(mariadb, true) + ") s) + (SELECT "
          "COUNT(*) FROM (SELECT " + std::string(kMahnZustand) + " AS mu_zustand " + mahnBelegeBesondere() +
          kMahnVerbunden + mahnBedingung(true) + ") t WHERE t.mu_zustand = 'faellig') AS "
          "faellige_mahnungen";
  return f;
}

db::Einzeilig DunningRepository::FaelligeFrage(int64_t betriebID) const {
  return FaelligeFrage(mahnBetrieb(DB, betriebID), DB.isMariaDB());
}

int64_t DunningRepository::FaelligeAnzahl(const Betrieb& b) const {
  const db::Einzeilig f = FaelligeFrage(b, DB.isMariaDB());
  try {
    return DB.queryRow(f.sql, f.params).get<int64_t>(0);
  } catch (const std::exception& e) {
    throw Error(std::string("fällige Mahnungen konnten nicht gezählt werden: ") + e.what(), std::current_exception());
  }
}

std::vector<DunningCandidate> DunningRepository::Candidates(int64_t betriebID) const {
  std::vector<DunningCandidate> out;
  for (auto& c : Uebersicht(betriebID))
    if (c.Status == "faellig") out.push_back(std::move(c));
  return out;
}

std::optional<DunningCandidate> DunningRepository::Mahnstand(int64_t documentID) const {
  int64_t betrieb = DB.queryRow("SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {documentID}).get<int64_t>(0);
  return Mahnstand(documentID, betrieb);
}

std::optional<DunningCandidate> DunningRepository::Mahnstand(int64_t documentID, int64_t betriebID) const {
  auto liste = uebersicht(betriebID, documentID);
  if (liste.empty()) return std::nullopt;
  return liste.front();
}

Verzugsbeginn VerzugAb(bool firma, const std::string& dueDate, const std::string& ersteMahnung, bool hinweis30) {
  Verzugsbeginn v;
  auto faellig = datumLesen(dueDate);
  if (firma) {
    if (faellig) v = {datumText(*faellig), "ab Fälligkeit am " + datumTextDE(*faellig)};
    return v;
  }
  if (auto erste = datumLesen(ersteMahnung)) v = {datumText(*erste), "ab der Zahlungserinnerung vom " + datumTextDE(*erste)};
  if (hinweis30 && faellig) {
    auto dreissig = *faellig + chr::days{30};
    if (v.Ab.empty() || datumText(dreissig) < v.Ab)
      v = {datumText(dreissig), "ab " + datumTextDE(dreissig) + ", 30 Tage nach Fälligkeit, wie auf der Rechnung angekündigt"};
  }
  return v;
}

MahnZins mahnZinsRechnen(const Betrieb& b, bool firma, const Verzugsbeginn& v, chr::sys_days bis, double offen,
                         const std::function<const std::vector<Basiszinsperiode>&()>& basiszinsen) {
  MahnZins z;
  z.Ab = v.Ab;
  z.Grund = v.Grund;
  z.Bis = datumText(bis);
  z.Satz = firma ? b.DunningInterestPctB2B : b.DunningInterestPct;
  auto von = datumLesen(v.Ab);
  if (!von || *von >= bis || offen <= 0) return z;
  z.Tage = (bis - *von).count();
  if (b.DunningInterestStatutory) {
    z.Aufschlag = firma ? 9 : 5;
    auto s = VerzugszinsAbschnittsweise(*von, bis, basiszinsen(), offen, z.Aufschlag);
    if (!s.OhneBasiszinsAb.empty()) {
      auto ab = *datumLesen(s.OhneBasiszinsAb);
      z.Warnung = "Der Basiszinssatz ab " + datumTextDE(ab) + " ist nicht hinterlegt – Verzugszinsen sind nur bis " +
                  datumTextDE(ab - chr::days{1}) + " berechnet.";
    }
    if (!s.Abschnitte.empty()) {
      z.Gesetzlich = true;
      z.Betrag = s.Summe;
      z.Satz = s.Abschnitte.back().Verzugszins;
      z.Tage = 0;
      for (const auto& a : s.Abschnitte) z.Tage += a.Tage;
      z.Bis = s.Abschnitte.back().Bis;
      z.Abschnitte = std::move(s.Abschnitte);
      return z;
    }
    // A missing base rate is not replaced by another rate.
    if (!z.Warnung.empty()) {
      z.Tage = 0;
      return z;
    }
  }
  z.Betrag = money::RoundN(offen * z.Satz / 100 * double(z.Tage) / 365, 2);
  return z;
}

std::vector<std::string> mahnZinsZeilen(const MahnZins& z, const std::string& waehrung,
                                        std::optional<double> festgesetzt) {
  std::vector<std::string> out;
  auto von = datumLesen(z.Ab);
  auto bis = datumLesen(z.Bis);
  if (!von || !bis || z.Tage <= 0) return out;
  auto zeitraum = [](const std::string& a, const std::string& b, int64_t tage) {
    auto e = *datumLesen(b) - chr::days{1};
    return datumTextDE(*datumLesen(a)) + " bis " + datumTextDE(e) + " (" + std::to_string(tage) + " Tage)";
  };
  // The computed amount of a section stands only where the total is the computed one.
  auto betrag = [&](double x) { return festgesetzt ? std::string() : ": " + formatMoneyCurrency(waehrung, x); };
  out.push_back("Verzugszinsen " + z.Grund + ":");
  if (z.Gesetzlich) {
    for (const auto& a : z.Abschnitte)
      out.push_back(zeitraum(a.Von, a.Bis, a.Tage) + ": Basiszinssatz " + fmtde::Num(a.Basiszins, 2) + " % zzgl. " +
                    fmtde::Num(a.Verzugszins - a.Basiszins, 0) + " Prozentpunkte = " + fmtde::Num(a.Verzugszins, 2) +
                    " % p. a." + betrag(a.Betrag));
  } else {
    out.push_back(zeitraum(z.Ab, z.Bis, z.Tage) + " zu " + fmtde::Num(z.Satz, 2) + " % p. a." + betrag(z.Betrag));
  }
  if (festgesetzt)
    out.push_back("Verzugszinsen abweichend festgesetzt auf " + formatMoneyCurrency(waehrung, *festgesetzt));
  if (!z.Warnung.empty()) out.push_back(z.Warnung);
  return out;
}

}  // namespace kh::betriebe
