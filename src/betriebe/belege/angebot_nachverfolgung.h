#pragma once
// Following up finalised offers: resubmission date and note, recorded
// follow-ups, the lost mark with its reason, and the list of offers of a
// period with acceptance rates and lost reasons.
#include <cstdint>
#include <string>
#include <vector>

namespace kh::betriebe {

// The follow-up state of one offer.
struct AngebotNachverfolgung {
  int64_t DocumentID = 0;
  std::string Wiedervorlage;  // year-month-day or empty
  std::string Notiz;
  std::string ZuletztAm;
  int64_t Anzahl = 0;
  std::string Ausgang;  // "lost" or empty
  std::string Ablehnungsgrund;
  std::string EntschiedenAm;

  // today: year-month-day.
  bool Faellig(const std::string& today) const;
};

// One row of the follow-up list.
struct AngebotZeile : AngebotNachverfolgung {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Nummer;
  std::string Datum;
  std::string GueltigBis;
  std::string Kunde;
  double Netto = 0;
  double Brutto = 0;
  std::string Status;

  bool Abgelaufen(const std::string& today) const;
  // "offen", "angenommen" or "abgelehnt"; the lost mark wins.
  std::string Phase() const;
};

struct AngebotGrund {
  std::string Grund;
  int64_t Anzahl = 0;
  double Summe = 0;
};

struct AngebotStatistik {
  int64_t Anzahl = 0, Offen = 0, Angenommen = 0, Abgelehnt = 0;
  double SummeGesamt = 0, SummeOffen = 0, SummeAngenommen = 0, SummeAbgelehnt = 0;
  double Quote = 0;      // acceptance rate by count, percent
  double QuoteWert = 0;  // acceptance rate by net value, percent
  double DurchschnittTage = 0;
  int64_t FaelligeWiedervorlagen = 0;
  std::vector<AngebotGrund> Gruende;
};

}  // namespace kh::betriebe
