// The evaluation of projects, customers and employees over a date range,
// and the post-calculation of one project against its planned values.
#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "db/inliste.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

namespace {

// The revenue of an entry as both evaluations count it: the work not yet
// billed on a finalised invoice of its project (those invoices count as
// themselves, AbgerechnetNettoSQL; so do credit notes). Billed in a draft
// (or elsewhere) it is what the invoice lines say.
const std::string kLeistung =
    std::string("CASE WHEN e.`entry_type` IN ('income', 'credit_note') THEN 0 WHEN e.`billable` = 0 THEN 0 WHEN ") +
    kImAbgerechnetenBeleg + " THEN 0 WHEN e.`billed_document_id` IS NOT NULL THEN " + kRechnungswert +
    " WHEN e.`entry_type` = 'offer' AND e.`billed` = 0 THEN COALESCE(od.`subtotal_net`, e.`amount`) ELSE "
    "e.`amount` END";

// An employee's revenue is the work he did, billed or not: at what the
// invoice lines say once it is billed.
const std::string kLeistungDerArbeit =
    std::string("CASE WHEN e.`entry_type` IN ('income', 'credit_note') THEN 0 WHEN e.`billable` = 0 THEN 0 WHEN "
                "e.`billed_document_id` IS NOT NULL THEN ") +
    kRechnungswert +
    " WHEN e.`entry_type` = 'offer' AND e.`billed` = 0 THEN COALESCE(od.`subtotal_net`, e.`amount`) ELSE "
    "e.`amount` END";

// Gathers rows in three lists: 0 for projects, 1 for customers, 2 for employees. The index stores
// positions rather than pointers because the vectors move their rows when they grow.
struct Sammler {
  std::map<std::pair<int, int64_t>, size_t> index;
  std::vector<DBZeile> zeilen[3];
  DBZeile& zeile(int art, int64_t id, const std::string& label, const std::string& zusatz) {
    // The size is read before the push, so it is the position of the new row. For a known id
    // nothing is added and the label passed in is ignored. The returned reference holds until the
    // next new row in the same list; references into different lists may be held together.
    auto [it, neu] = index.try_emplace({art, id}, zeilen[art].size());
    if (neu) zeilen[art].push_back({id, label, zusatz, 0, 0, 0});
    return zeilen[art][it->second];
  }
};

// leer: the label of a row whose name is empty.
std::vector<DBZeile> fertig(std::vector<DBZeile> l, const char* leer = "\u2013 ohne Kunde \u2013") {
  // Sums are rounded once, here, and before sorting, because DB() compares the rounded figures.
  for (auto& z : l) {
    z.Stunden = RoundN(z.Stunden, 2);
    z.Leistung = RoundN(z.Leistung, 2);
    z.Kosten = RoundN(z.Kosten, 2);
    if (z.Label.empty()) z.Label = leer;
  }
  // Highest margin first; rows with equal margins keep the order in which they were first met.
  std::stable_sort(l.begin(), l.end(), [](const DBZeile& a, const DBZeile& b) { return a.DB() > b.DB(); });
  return l;
}

// Rates an actual value where less is better. Against a plan of 100, 90 is green, 95 and 100 are
// yellow and 101 is red. Without a positive plan there is no light, which also avoids the division
// by zero.
std::string ampelVerhaeltnis(double soll, double ist) {
  if (soll <= 0) return "";
  const double r = ist / soll;
  if (r <= 0.9) return "gruen";
  if (r <= 1.0) return "gelb";
  return "rot";
}

}  // namespace

double DBZeile::DB() const { return RoundN(Leistung - Kosten, 2); }
// Margin as a share of revenue: 200 against costs of 250 gives -25. A row with costs but no
// revenue shows 0, so the percentage alone does not reveal a loss there.
double DBZeile::DBProzent() const { return Leistung != 0 ? RoundN(DB() / Leistung * 100, 2) : 0; }

// Feeds one collector and one total from three queries: entries by entry date, billed documents by
// document date, per diems by travel date. Both bounds are inclusive, and an empty one leaves its
// side open.
Auswertung Repository::Nachkalkulation(const std::string& von, const std::string& bis,
                                       const Betriebsauswahl& erlaubt) const {
  // A neutral start lets the later conditions begin with AND. Placeholders are positional, so
  // parameters must be pushed in the order in which their conditions are appended.
  std::string w = "1=1";
  db::Params p;
  if (!von.empty()) {
    w += " AND e.`entry_date` >= ?";
    p.push_back(von);
  }
  if (!bis.empty()) {
    w += " AND e.`entry_date` <= ?";
    p.push_back(bis);
  }
  w += betriebBedingung(erlaubt, "pr.`betrieb_id`", p);
  Sammler s;
  DBZeile summe{0, "Gesamt", "", 0, 0, 0};
  // The revenue fragments refer to the aliases e and od, so the join of the source offer has to
  // stay. The left joins keep entries that have no customer, offer or employee. Hours count for
  // time entries in HUR that are not travel.
  for (const auto& r : DB.query(
           "SELECT pr.`id`, pr.`project_number`, pr.`name`, COALESCE(pr.`customer_id`, 0), c.`company_name`, "
           "c.`first_name`, c.`last_name`, COALESCE(e.`employee_id`, 0), COALESCE(em.`name`, ''), CASE WHEN e.`entry_type` = 'time' AND "
           "COALESCE(e.`is_travel`, 0) = 0 AND e.`unit_code` = 'HUR' THEN e.`quantity` ELSE 0 END, " +
               kLeistung + ", e.`cost_amount`, " + kLeistungDerArbeit +
               " FROM `erp_project_entries` e JOIN `erp_projects` pr ON pr.`id` = e.`project_id` "
               "LEFT JOIN `customers` c ON c.`id` = pr.`customer_id` LEFT JOIN `documents` od ON od.`id` = "
               "e.`source_offer_id` LEFT JOIN `employees` em ON em.`id` = e.`employee_id` WHERE " +
               w,
           p)) {
    const std::string kunde = projectCustomerDisplay(r.opt<std::string>(4), r.opt<std::string>(5), r.opt<std::string>(6));
    const double h = r.get<double>(9), l = r.get<double>(10), k = r.get<double>(11);
    // The same figures go to the project, its customer and the total. Projects without a customer
    // share id 0 and so end up in one customer row.
    for (DBZeile* z : {&s.zeile(0, r.get<int64_t>(0), r.get<std::string>(1) + " " + r.get<std::string>(2), kunde),
                       &s.zeile(1, r.get<int64_t>(3), kunde, ""), &summe}) {
      z->Stunden += h;
      z->Leistung += l;
      z->Kosten += k;
    }
    // Column 12 instead of 10: work on a finalised invoice still counts for the employee, though
    // it is zero in the project's entry sum. The employee rows therefore need not add up to the
    // total.
    if (int64_t m = r.get<int64_t>(7); m > 0) {
      DBZeile& z = s.zeile(2, m, r.get<std::string>(8), "");
      z.Stunden += h;
      z.Leistung += r.get<double>(12);
      z.Kosten += k;
    }
  }
  // What the projects billed in the range, by the documents' dates: a
  // project billed as a lump sum without entries is listed too.
  std::string wb = AbgerechnetBedingung("d");
  // An entry of 20 January billed on a finalised invoice of 3 February shows its cost in an
  // evaluation of January and its revenue in one of February.
  db::Params pb;
  if (!von.empty()) {
    wb += " AND d.`document_date` >= ?";
    pb.push_back(von);
  }
  if (!bis.empty()) {
    wb += " AND d.`document_date` <= ?";
    pb.push_back(bis);
  }
  wb += betriebBedingung(erlaubt, "pr.`betrieb_id`", pb);
  for (const auto& r : DB.query("SELECT pr.`id`, pr.`project_number`, pr.`name`, COALESCE(pr.`customer_id`, 0), "
                                "c.`company_name`, c.`first_name`, c.`last_name`, SUM(d.`subtotal_net`) FROM `documents` "
                                "d JOIN `erp_projects` pr ON pr.`id` = d.`project_id` LEFT JOIN `customers` c ON c.`id` "
                                "= pr.`customer_id` WHERE " +
                                    wb +
                                    " GROUP BY pr.`id`, pr.`project_number`, pr.`name`, pr.`customer_id`, "
                                    "c.`company_name`, c.`first_name`, c.`last_name` ORDER BY pr.`id`",
                                pb)) {
    const std::string kunde = projectCustomerDisplay(r.opt<std::string>(4), r.opt<std::string>(5), r.opt<std::string>(6));
    const double l = r.get<double>(7);
    // Adds to the row left by the entry query, or opens a new one when the project had no entries
    // in the range.
    s.zeile(0, r.get<int64_t>(0), r.get<std::string>(1) + " " + r.get<std::string>(2), kunde).Leistung += l;
    s.zeile(1, r.get<int64_t>(3), kunde, "").Leistung += l;
    summe.Leistung += l;
  }
  // A per diem has no project of its own and is reached through its appointment. This condition
  // also gives the following ones something to attach to with AND.
  std::string wp = "a.`project_id` IS NOT NULL";
  db::Params pp;
  if (!von.empty()) {
    wp += " AND pd.`travel_date` >= ?";
    pp.push_back(von);
  }
  if (!bis.empty()) {
    wp += " AND pd.`travel_date` <= ?";
    pp.push_back(bis);
  }
  wp += betriebBedingung(erlaubt, "pr.`betrieb_id`", pp);
  for (const auto& r : DB.query("SELECT pd.`amount`, pr.`id`, pr.`project_number`, pr.`name`, COALESCE(pr.`customer_id`, "
                                "0), c.`company_name`, c.`first_name`, c.`last_name` FROM `betrieb_per_diems` pd JOIN "
                                "`erp_appointments` a ON a.`id` = pd.`appointment_id` JOIN `erp_projects` pr ON "
                                "pr.`id` = a.`project_id` LEFT JOIN `customers` c ON c.`id` = pr.`customer_id` WHERE " +
                                    wp,
                                pp)) {
    // Per diems go to project, customer and total but not to an employee, so the costs in the
    // employee list can be lower than the total.
    const std::string kunde = projectCustomerDisplay(r.opt<std::string>(5), r.opt<std::string>(6), r.opt<std::string>(7));
    const double k = r.get<double>(0);
    s.zeile(0, r.get<int64_t>(1), r.get<std::string>(2) + " " + r.get<std::string>(3), kunde).Kosten += k;
    s.zeile(1, r.get<int64_t>(4), kunde, "").Kosten += k;
    summe.Kosten += k;
  }
  Auswertung a;
  a.Projekte = fertig(std::move(s.zeilen[0]));
  a.Kunden = fertig(std::move(s.zeilen[1]));
  // an employee deleted since keeps his figures in a row of their own
  a.Mitarbeiter = fertig(std::move(s.zeilen[2]), "\u2013 gel\u00f6schter Mitarbeiter \u2013");
  // The total is rounded from its own unrounded sum and can differ by cents from the sum of the
  // rounded rows.
  summe.Stunden = RoundN(summe.Stunden, 2);
  summe.Leistung = RoundN(summe.Leistung, 2);
  summe.Kosten = RoundN(summe.Kosten, 2);
  a.Summe = summe;
  return a;
}

double KalkZeile::Abweichung() const { return RoundN(Ist - Soll, 2); }
// 9 of 10 gives 90, in whole percent. An unknown or zero plan gives 0 instead of a division by
// zero.
double KalkZeile::Prozent() const { return !SollBekannt || Soll == 0 ? 0 : RoundN(Ist / Soll * 100, 0); }

// Works out the planned values first, then the actual ones over the project's whole life, then
// compares them in six rows. The overall light is taken from those rows, so it has to come last.
ProjektKalkulation Repository::ProjektNachkalkulation(const Project& pr) const {
  ProjektKalkulation k;
  const bool fest = pr.BillingMode == "fixed_price";
  // The condition is spliced into the SQL as text; both callers pass literals, and values from
  // outside must not come in this way.
  auto angebote = [&](const std::string& bed) {
    std::vector<KalkAngebot> out;
    for (const auto& r : DB.query("SELECT `id`, COALESCE(`document_number`, ''), `document_date`, `subtotal_net`, "
                                  "`status` FROM `documents` WHERE `project_id` = ? AND `document_type` = 'offer' AND " +
                                      bed + " ORDER BY `document_date`, `id`",
                                  {pr.ID}))
      out.push_back({r.get<int64_t>(0), r.get<std::string>(1), normalizeProjectDate(r.at(2)), r.get<double>(3),
                     r.get<std::string>(4)});
    return out;
  };
  // Accepted or billed offers set the plan alone. Open ones are a fallback for when there are
  // none, so an open offer of 500 beside an accepted one of 12000 adds nothing.
  k.Angebote = angebote("`status` IN ('accepted', 'billed')");
  if (!k.Angebote.empty()) {
    k.SollQuelle = "beauftragte Angebote";
  } else {
    // The COALESCE keeps offers without an outcome: NULL NOT IN (...) is not true in SQL and would
    // drop them.
    k.Angebote = angebote("`status` IN ('draft', 'open', 'sent') AND COALESCE(`offer_outcome`, '') NOT IN ('lost', "
                          "'rejected', 'declined')");
    if (!k.Angebote.empty()) k.SollQuelle = "offene Angebote (noch nicht beauftragt)";
  }
  double angebotSumme = 0, angebotStunden = 0, sollMaterial = 0;
  if (!k.Angebote.empty()) {
    const std::string in = db::platzhalter(k.Angebote.size());
    db::Params ids;
    for (const auto& a : k.Angebote) {
      angebotSumme += a.Netto;
      ids.push_back(a.ID);
    }
    for (const auto& r : DB.query("SELECT COALESCE(`unit_code`, ''), `quantity`, COALESCE(`purchase_price_net`, 0), "
                                  "COALESCE(`item_type`, '') FROM `document_items` WHERE `document_id` IN (" +
                                      in + ")",
                                  ids)) {
      // Discount lines are no material. One with quantity 1 and a purchase price of 99 would
      // otherwise raise the planned cost by 99.
      if (r.get<std::string>(3) == "discount") continue;
      // Lines in HUR supply planned hours, and their purchase price is not used. Other lines
      // supply quantity times purchase price, for example 100 × 5 = 500.
      if (r.get<std::string>(0) == "HUR")
        angebotStunden += r.get<double>(1);
      else
        sollMaterial += r.get<double>(1) * r.get<double>(2);
    }
  }
  const double budget = pr.Budget.value_or(0);
  double sollErloes = 0;
  // Order of precedence for the planned revenue: fixed price, then offers, then budget. The offer
  // branch keeps the source text set above, while the others replace it. If none applies,
  // sollErloes stays 0, which the code below reads as unknown.
  if (fest && budget > 0) {
    sollErloes = budget;
    k.SollQuelle = "Festpreis des Projekts";
  } else if (!k.Angebote.empty()) {
    sollErloes = angebotSumme;
  } else if (budget > 0) {
    sollErloes = budget;
    k.SollQuelle = "Budget des Projekts";
  } else {
    k.SollQuelle = "";
  }
  // The project's own planned hours win over the hours from the offers; a stored 0 counts as not
  // set.
  const bool stundenAusProjekt = pr.PlannedHours && *pr.PlannedHours > 0;
  const double sollStunden = stundenAusProjekt ? *pr.PlannedHours : angebotStunden;

  double erloes = 0, stunden = 0, lohn = 0, fahrt = 0, material = 0, auslagen = 0, sonst = 0;
  for (const auto& r : DB.query("SELECT e.`entry_type`, COALESCE(e.`is_travel`, 0), e.`unit_code`, e.`quantity`, " +
                                    kLeistung +
                                    ", e.`cost_amount` FROM `erp_project_entries` e LEFT JOIN `documents` od ON od.`id` = "
                                    "e.`source_offer_id` WHERE e.`project_id` = ?",
                                {pr.ID})) {
    const std::string typ = r.get<std::string>(0);
    const bool reise = r.get<int64_t>(1) != 0;
    erloes += r.get<double>(4);
    const double kosten = r.get<double>(5);
    // Travel is tested before the remaining types, so a travel entry of whatever type goes to the
    // travel costs, and travel time adds neither labour cost nor hours.
    if (typ == "time" && !reise) {
      lohn += kosten;
      if (r.get<std::string>(2) == "HUR") stunden += r.get<double>(3);
    } else if (reise) {
      fahrt += kosten;
    } else if (typ == "material" || typ == "delivery_note") {
      material += kosten;
    } else if (typ == "expense") {
      auslagen += kosten;
    } else {
      sonst += kosten;
    }
  }
  // Entries on finalised invoices of the project counted as zero in the loop, so adding the
  // invoices' net here does not count that work twice.
  erloes += AbgerechnetNetto(DB, pr.ID);
  const double verpflegung = Verpflegungskosten(pr.ID);
  k.Kosten = {{"Lohnkosten (Zeiten)", RoundN(lohn, 2)},
              {"Anfahrt", RoundN(fahrt, 2)},
              {"Material", RoundN(material, 2)},
              {"Auslagen und Eingangsrechnungen", RoundN(auslagen, 2)},
              {"Verpflegungspauschalen", RoundN(verpflegung, 2)}};
  // The five kinds above are listed even at zero. This one appears only when it would not round to
  // 0.00.
  if (std::abs(sonst) > 0.004) k.Kosten.push_back({"Sonstige", RoundN(sonst, 2)});
  // Adds the unrounded parts, so the result can differ by a cent from the sum of the listed
  // amounts.
  const double istKosten = RoundN(lohn + fahrt + material + auslagen + verpflegung + sonst, 2);
  const double istErloes = RoundN(erloes, 2);
  // The planned wage needs a real hourly cost, hence hours and wages above zero; this also guards
  // the division below. With 1000 of wages for 10 hours, 20 planned hours give 20 × 100 = 2000.
  const bool lohnBekannt = stunden > 0 && lohn > 0 && sollStunden > 0;
  const double sollLohn = lohnBekannt ? RoundN(sollStunden * lohn / stunden, 2) : 0;
  const double sollKosten = RoundN(sollMaterial + sollLohn, 2);
  const bool kostenBekannt = sollMaterial > 0 || lohnBekannt;

  KalkZeile erl{"Leistungswert (Erlös)", "€", RoundN(sollErloes, 2), istErloes, sollErloes > 0, "", ""};
  // Only a fixed price gets a light here, since revenue above the plan is otherwise no
  // disadvantage. 11000 against 10000 is a ratio of 1.1 and thus red.
  if (fest && sollErloes > 0) {
    erl.Ampel = ampelVerhaeltnis(erl.Soll, erl.Ist);
    erl.Hinweis = "Festpreis: Leistung über dem Preis wird nicht vergütet";
  } else if (sollErloes > 0 && erl.Ist > 1.0001 * erl.Soll) {
    // The factor leaves a small tolerance: for 12000 the limit is 12001.20, so 12001 gives no hint
    // and 12002 does.
    erl.Hinweis = "über dem Angebot \u2013 Nachtrag mit dem Kunden abstimmen";
  }
  KalkZeile sz{"Stunden", "h", sollStunden, RoundN(stunden, 2), sollStunden > 0, "", ""};
  sz.Ampel = ampelVerhaeltnis(sz.Soll, sz.Ist);
  if (sollStunden > 0 && !stundenAusProjekt) sz.Hinweis = "Soll aus den Stunden-Positionen der Angebote";
  KalkZeile lz{"Lohnkosten", "€", sollLohn, RoundN(lohn, 2), lohnBekannt, "", ""};
  lz.Ampel = ampelVerhaeltnis(lz.Soll, lz.Ist);
  if (lohnBekannt) lz.Hinweis = "Soll-Stunden zum tatsächlichen Kostensatz je Stunde";
  KalkZeile mz{"Materialkosten", "€", RoundN(sollMaterial, 2), RoundN(material, 2), sollMaterial > 0, "", ""};
  mz.Ampel = ampelVerhaeltnis(mz.Soll, mz.Ist);
  if (sollMaterial > 0) mz.Hinweis = "Soll aus den Einkaufspreisen der Angebotspositionen";
  // The actual side includes travel, expenses and per diems while the planned side holds material
  // and wages, so a project with much travel turns red sooner.
  KalkZeile kz{"Kosten gesamt", "€", sollKosten, istKosten, kostenBekannt, "", ""};
  kz.Ampel = ampelVerhaeltnis(kz.Soll, kz.Ist);
  if (kostenBekannt) kz.Hinweis = "Soll ohne Anfahrt, Auslagen und Pauschalen";

  // With a fixed price the margin is measured against the agreed price, not the value of the work:
  // a price of 10000 and costs of 1000 give 9000 even if 11000 was performed.
  const double basis = fest && sollErloes > 0 ? sollErloes : istErloes;
  auto prozent = [](double v) { return std::round(v * 10) / 10.0; };
  const double istProzent = basis == 0 ? 0 : prozent((basis - istKosten) / basis * 100);
  const bool dbBekannt = sollErloes > 0 && kostenBekannt;
  const double sollProzent = dbBekannt ? prozent((sollErloes - sollKosten) / sollErloes * 100) : 0;
  KalkZeile dz{"Deckungsbeitrag", "%", sollProzent, istProzent, dbBekannt, "", ""};
  // A project with neither revenue nor costs stays without a light; its 0 percent would otherwise
  // show as yellow. With a known plan of 30 percent, 29.95 is still green, 20 is yellow and less
  // is red. Without a plan the limits are 20 and 0.
  if (!(basis == 0 && istKosten == 0)) {
    if (dbBekannt)
      dz.Ampel = istProzent >= sollProzent - 0.05 ? "gruen" : istProzent >= sollProzent - 10 ? "gelb" : "rot";
    else
      dz.Ampel = istProzent >= 20 ? "gruen" : istProzent >= 0 ? "gelb" : "rot";
  }
  if (fest && sollErloes > 0) dz.Hinweis = "Festpreis abzüglich der bisherigen Kosten";
  k.DBIst = RoundN(basis - istKosten, 2);
  k.DBSoll = dbBekannt ? RoundN(sollErloes - sollKosten, 2) : 0;
  // The order matters to readers that pick rows by position: the tests take 0 as revenue and 5 as
  // margin.
  k.Zeilen = {erl, sz, lz, mz, kz, dz};
  auto rang = [](const std::string& a) { return a == "rot" ? 3 : a == "gelb" ? 2 : a == "gruen" ? 1 : 0; };
  // The worst light wins. Rows without one rank 0 and change nothing, so a project with no rated
  // row has no overall light.
  for (const auto& z : k.Zeilen)
    if (rang(z.Ampel) > rang(k.Gesamt)) k.Gesamt = z.Ampel;
  return k;
}

}  // namespace kh::projects
