#pragma once
// PEM blocks (RFC 7468 with the RFC 1421 headers of legacy encrypted keys),
// read leniently: text around and between blocks is skipped, a block whose
// body is no base64 is skipped as well.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kh::zertifikat {

struct PEMBlock {
  std::string Typ;
  std::map<std::string, std::string> Kopf;  // e.g. "Proc-Type", "DEK-Info"
  std::string Bytes;
};

std::vector<PEMBlock> pemBloecke(std::string_view text);
// One block: 64 characters per line, LF line ends.
std::string pemKodieren(std::string_view typ, std::string_view bytes);

}  // namespace kh::zertifikat
