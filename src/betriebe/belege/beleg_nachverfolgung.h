/*
 * Declares reading and changing the follow-up of one offer by id, and a list and a due count over
 * a set of businesses; the methods are const and share what the base class holds.
 */
#pragma once
// The part of the document repository that follows up finalised offers
// (records: betriebe/belege/angebot_nachverfolgung.h); business ids absent:
// all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/belege/angebot_nachverfolgung.h"
#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

// Inherited virtually, so a class that joins several such parts holds one BelegSpeicher for all of
// them.
class BelegNachverfolgung : public virtual BelegSpeicher {
 public:
  AngebotNachverfolgung Nachverfolgung(int64_t id) const;
  void SetzeWiedervorlage(int64_t id, const std::string& datum, const std::string& notiz) const;
  void Nachgefasst(int64_t id, const std::string& notiz, const std::string& naechsteWiedervorlage) const;
  void AngebotAbgelehnt(int64_t id, const std::string& grund) const;
  void AngebotWiederOeffnen(int64_t id) const;
  // The rows are the return value; statistik is a reference the caller has to supply.
  std::vector<AngebotZeile> AngeboteNachverfolgung(const std::optional<std::vector<int64_t>>& betriebe,
                                                   const std::string& von, const std::string& bis,
                                                   const std::string& today, AngebotStatistik& statistik) const;
  int64_t FaelligeWiedervorlagen(const std::optional<std::vector<int64_t>>& betriebe, const std::string& today) const;

 private:
  void angebotPruefen(int64_t id) const;
};

}  // namespace kh::betriebe
