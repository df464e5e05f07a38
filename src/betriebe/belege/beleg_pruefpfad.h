#pragma once
// The part of the document repository that reads the audit trail of one
// document (records: betriebe/belege/beleg_verlauf.h); reads only.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

struct BelegAuditErgebnis;
struct AuditBuchung;

class BelegPruefpfad : public virtual BelegSpeicher {
 public:
  BelegAuditErgebnis BelegAudit(int64_t id) const;

 private:
  void auditKontenBestimmen(BelegAuditErgebnis& e) const;
  std::vector<AuditBuchung> auditBuchungenLaden(const std::string& bedingung, const db::Params& p,
                                                const BelegAuditErgebnis& e) const;
  void belegAuditBuchungen(BelegAuditErgebnis& e, const std::vector<int64_t>& ids,
                           const std::vector<std::string>& nummern, const std::vector<int64_t>& zahlungen) const;
};

}  // namespace kh::betriebe
