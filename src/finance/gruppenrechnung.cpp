/*
 * Turns the facts of a document group into its figures and splits VAT rows over partial amounts.
 * GruppeRechnen gathers amounts and money into one working record per document, hangs each credit
 * note under the document it corrects, derives the figures and last adds what down payments carry
 * to their final invoices. SteuerAnteilZwischen builds on SteuerAnteil as the difference of two
 * cumulative shares. No state is kept between calls.
 */
#include "finance/gruppenrechnung.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "money/money.h"

namespace kh::finance {

namespace {

// The reckoning runs in cents: sums of many payments stay exact.
int64_t grCent(double v) { return std::llround(money::RoundN(v, 2) * 100); }
double grEuro(int64_t c) { return double(c) / 100.0; }

// Comparing as text works because YYYY-MM-DD sorts by date; the cut to ten characters drops a time
// of day. An undated document counts on every day.
bool grBis(const std::string& tag, const std::string& bis) {
  return bis.empty() || tag.empty() || tag.substr(0, 10) <= bis;
}

// Amounts are in cents. The pointers lead into the caller's Gruppe and to other entries of the
// same std::map, whose nodes stay in place as it grows.
struct grBeleg {
  const Gruppenbeleg* b = nullptr;
  int64_t betrag = 0, angegeben = 0, geld = 0, skonto = 0, vorab = 0;
  std::vector<const grBeleg*> gutschriften;
};

}  // namespace

const char* Kontoname(Richtung r, Gruppenkonto k) {
  const bool v = r == Richtung::Verkauf;
  switch (k) {
    case Gruppenkonto::Erfolg:
      return v ? "Erlös" : "Aufwand";
    case Gruppenkonto::Steuer:
      return v ? "Umsatzsteuer" : "Vorsteuer";
    case Gruppenkonto::Person:
      return v ? "Forderung" : "Verbindlichkeit";
    case Gruppenkonto::Geld:
      break;
  }
  return "Geldkonto";
}

const Gruppenzahlen& Gruppenstand::von(int64_t id) const {
  // Shared fallback, so that a reference can be returned for an unknown id too.
  static const Gruppenzahlen keine;
  const auto it = Belege.find(id);
  return it == Belege.end() ? keine : it->second;
}

Gruppenstand GruppeRechnen(const Gruppe& g, const std::string& bis) {
  std::map<int64_t, grBeleg> belege;
  for (const auto& b : g.Belege) {
    // Only a credit note of a later day is left out: an invoice paid
    // before its own date is still that invoice's money.
    if (!b.Zaehlt || (b.Art == Gruppenart::Gutschrift && !grBis(b.Tag, bis))) continue;
    grBeleg& x = belege[b.ID];
    x.b = &b;
    // Credit notes count by magnitude, whichever sign they are given with, because they are
    // subtracted later.
    x.betrag = grCent(b.Art == Gruppenart::Gutschrift ? std::fabs(b.Betrag) : b.Betrag);
    x.angegeben = b.Angegeben ? grCent(b.Art == Gruppenart::Gutschrift ? std::fabs(*b.Angegeben) : *b.Angegeben)
                              : x.betrag;
  }
  for (const auto& m : g.Geld) {
    const auto it = belege.find(m.Beleg);
    // Money on a document left out above is dropped with it, such as the refund of a credit note
    // dated after `bis`.
    if (it == belege.end()) continue;
    it->second.geld += grCent(m.Betrag);
    it->second.skonto += grCent(m.Skonto);
    if (m.Vorab) it->second.vorab += grCent(m.Betrag);
  }
  // The credit notes of each document, the oldest first: each takes what
  // is still unpaid before the next.
  std::set<int64_t> eigenstaendig;
  for (auto& [id, x] : belege) {
    if (x.b->Art != Gruppenart::Gutschrift) continue;
    const auto z = belege.find(x.b->Bezug);
    if (x.b->Bezug <= 0 || z == belege.end() || z->second.b->Art == Gruppenart::Gutschrift)
      eigenstaendig.insert(id);
    else
      z->second.gutschriften.push_back(&x);
  }
  for (auto& [id, x] : belege)
    std::sort(x.gutschriften.begin(), x.gutschriften.end(), [](const grBeleg* a, const grBeleg* b) {
      // The id settles the order within one day, so the split between credit notes is the same on
      // every run.
      if (a->b->Tag != b->b->Tag) return a->b->Tag < b->b->Tag;
      return a->b->ID < b->b->ID;
    });

  Gruppenstand out;
  std::map<int64_t, int64_t> traegt;  // down payment → cents
  for (auto& [id, x] : belege) {
    Gruppenzahlen& z = out.Belege[id];
    z.Betrag = grEuro(x.betrag);
    z.Bezahlt = grEuro(x.geld);
    z.Skonto = grEuro(x.skonto);
    if (x.b->Art == Gruppenart::Gutschrift) {
      // One that corrects none of the group is refunded in full.
      if (eigenstaendig.count(id)) {
        z.Erstattbar = z.Betrag;
        z.Zurueck = grEuro(std::max<int64_t>(0, x.betrag - x.geld));
      }
      continue;
    }
    const int64_t ausgebucht = grCent(x.b->Ausgebucht);
    // May fall below zero, and must not be clamped here: the overpayment is read from it next.
    int64_t rest = x.betrag - x.geld - x.skonto - ausgebucht;
    // Received beyond its own amount before any credit note: its own
    // refund.
    const int64_t eigen = std::max<int64_t>(0, -rest);
    int64_t gutgeschrieben = 0, ausRest = 0, laut = x.angegeben;
    for (const grBeleg* gs : x.gutschriften) {
      laut -= gs->angegeben;
      // Invoice 100.00, paid 80.00, credit note 30.00: 20.00 comes off the unpaid rest and 10.00
      // is due back. The rest is then -10.00, so a further credit note takes nothing from it and
      // is refundable in full.
      const int64_t nimmt = std::min(gs->betrag, std::max<int64_t>(0, rest));
      const int64_t darueber = gs->betrag - nimmt;
      rest -= gs->betrag;
      gutgeschrieben += gs->betrag;
      ausRest += nimmt;
      // This entry may be made before or after the loop reaches the credit note itself; either way
      // the figures stay, since that pass sets other fields. Inserting into the map leaves `z`
      // valid.
      Gruppenzahlen& gz = out.Belege[gs->b->ID];
      gz.AusRest = grEuro(nimmt);
      gz.Erstattbar = grEuro(darueber);
      gz.Zurueck = grEuro(std::max<int64_t>(0, darueber - gs->geld));
    }
    z.Gutgeschrieben = grEuro(gutgeschrieben);
    z.AusRest = grEuro(ausRest);
    z.Offen = grEuro(std::max<int64_t>(0, rest));
    z.ImSchluss = x.b->Art == Gruppenart::Anzahlung && g.Abzuege.count(id) > 0;
    z.Zurueck = grEuro(eigen);
    z.SkontoBasis = grEuro(std::max<int64_t>(0, laut));
    z.OffenLautBeleg = grEuro(std::max<int64_t>(0, laut - (x.geld - x.vorab) - x.skonto - ausgebucht));
    z.SkontoZulaessig = z.SkontoBasis > 0.004 && x.skonto == 0 &&
                        (g.Seite == Richtung::Verkauf || x.geld == x.vorab) && z.OffenLautBeleg > 0.004;
    if (x.b->Art == Gruppenart::Anzahlung) {
      // What was paid, at most what it asks after its credit notes: the
      // part of the money they take back is their refund.
      const int64_t t = std::max<int64_t>(0, std::min(x.geld + x.skonto, x.betrag - gutgeschrieben));
      traegt[id] = t;
      z.Traegt = grEuro(t);
    }
  }
  // Runs after the loop because a final invoice may have a lower id than its down payments.
  // Verrechnet is informational: Offen is not reduced by it, as Betrag already stands after the
  // deduction.
  for (const auto& [anzahlung, schluss] : g.Abzuege)
    if (const auto t = traegt.find(anzahlung); t != traegt.end())
      if (const auto s = out.Belege.find(schluss); s != out.Belege.end())
        s->second.Verrechnet = money::RoundN(s->second.Verrechnet + grEuro(t->second), 2);
  return out;
}

std::vector<Steuerteil> SteuerAnteil(const std::vector<Steuerteil>& saetze, double brutto, double teil) {
  std::vector<Steuerteil> out;
  for (const auto& s : saetze) out.push_back({s.Satz, money::RoundN(s.Netto, 2), money::RoundN(s.Steuer, 2)});
  const double b = money::RoundN(brutto, 2), anteil = money::RoundN(teil, 2);
  // A share that reaches the gross, or a gross of zero, answers the rows as they are, which also
  // avoids dividing by zero.
  if (out.empty() || std::fabs(b) <= 0.004 || std::fabs(anteil) >= std::fabs(b) - 0.005) return out;
  double rest = anteil;
  for (size_t i = 0; i < out.size(); ++i) {
    auto& z = out[i];
    z.Steuer = money::RoundN(z.Steuer * anteil / b, 2);
    // The last row's net takes what is left, so the rounded parts add up to the share. One row of
    // 100.00 net and 19.00 tax, share 50.00 of 119.00: tax 7.98, net 42.02.
    z.Netto = i + 1 < out.size() ? money::RoundN(z.Netto * anteil / b, 2) : money::RoundN(rest - z.Steuer, 2);
    rest = money::RoundN(rest - z.Netto - z.Steuer, 2);
  }
  return out;
}

std::vector<Steuerteil> SteuerAnteilZwischen(const std::vector<Steuerteil>& saetze, double brutto, double alt,
                                             double neu) {
  const auto jetzt = SteuerAnteil(saetze, brutto, neu);
  // With a gross of zero both shares would be the full rows and cancel out, so nothing is
  // subtracted when there was no earlier part.
  if (std::fabs(alt) <= 0.004) return jetzt;
  const auto vorher = SteuerAnteil(saetze, brutto, alt);
  std::vector<Steuerteil> out;
  // Going from 50.00 to 100.00 of that 119.00 gives tax 15.97 - 7.98 = 7.99 and net 84.03 - 42.02
  // = 42.01, together 50.00. Rounding differences even out over the parts instead of piling up.
  for (size_t i = 0; i < jetzt.size(); ++i)
    out.push_back({jetzt[i].Satz, money::RoundN(jetzt[i].Netto - (i < vorher.size() ? vorher[i].Netto : 0), 2),
                   money::RoundN(jetzt[i].Steuer - (i < vorher.size() ? vorher[i].Steuer : 0), 2)});
  return out;
}

}  // namespace kh::finance
