#pragma once
// The attachment of a sales document: its record, the allowed file types
// and sizes, and the checks of a name and of a file's first bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

inline constexpr int64_t kAnhangMaxBytes = 5 * 1024 * 1024;
inline constexpr int64_t kAnhaengeMaxBytes = 20 * 1024 * 1024;
inline constexpr const char* kAnhangZuGross = "die Datei ist größer als 5 MB";
inline constexpr const char* kAnhaengeZuGross = "die Anhänge des Belegs dürfen zusammen höchstens 20 MB groß sein";

struct BelegAnhang {
  int64_t ID = 0;
  int64_t DocumentID = 0;
  int64_t BetriebID = 0;
  std::string FileName, FilePath, MimeType;
  int64_t FileSize = 0;
  std::string Description, UploadedBy, CreatedAt;
  int64_t ProjektDokumentID = 0;
  std::string DocumentNumber, DocumentType;  // only the project listing fills them

  bool Einbettbar() const;
  double GroesseKB() const { return double(FileSize) / 1024.0; }
  std::string GroesseText() const;
};

bool AnhangDateitypErlaubt(const std::string& dateiname);
// The MIME type of an allowed attachment by its extension; empty when not allowed.
std::string AnhangMimeTyp(const std::string& dateiname);
std::string anhangName(const std::string& dateiname);
// Whether the first bytes of a file match its extension (lower case, no dot).
bool anhangInhaltPasst(const std::string& ext, std::string_view kopf);
std::vector<std::string> anhangPfadeTx(db::Tx& tx, int64_t documentID);

}  // namespace kh::betriebe
