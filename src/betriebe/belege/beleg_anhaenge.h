#pragma once
// Attachments of sales documents: checked name, type and content, 5 MB per
// file and 20 MB per document, the file below UploadsDir and one row; added
// under the document's lock. Also the attachments an e-invoice embeds.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg_anhang.h"
#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

class BelegAnhaenge : public virtual BelegSpeicher {
 public:
  BelegAnhang AnhangHinzufuegenAusQuelle(const Document* d, const std::string& dateiname, std::istream& quelle,
                                         const std::string& beschreibung, int64_t userID,
                                         int64_t projektDokumentID) const;
  BelegAnhang AnhangHinzufuegen(const Document* d, const std::string& dateiname, std::istream& quelle,
                                const std::string& beschreibung, int64_t userID) const;
  std::vector<BelegAnhang> Anhaenge(int64_t documentID) const;
  BelegAnhang Anhang(int64_t id) const;
  std::vector<BelegAnhang> AnhaengeFuerProjekt(int64_t projectID) const;
  int64_t AnhangGesamtgroesse(int64_t documentID) const;
  void AnhangLoeschen(int64_t id) const;
  std::string AnhangDaten(const BelegAnhang& a) const;
  // The embeddable attachments as e-invoice attachments ("Anlage 1", ...,
  // names made unique ignoring case) and the others unchanged.
  std::pair<std::vector<EAnlage>, std::vector<BelegAnhang>> EAnlagenAus(const std::vector<BelegAnhang>& anhaenge) const;
  std::string AnhangPfad(const BelegAnhang& a) const;
};

}  // namespace kh::betriebe
