#pragma once
// Layout routines shared by the EÜR and BWA PDFs.
#include <string>
#include <utility>
#include <vector>

#include "vat/vat.h"

namespace kh::pdfgen {
class Dokument;
}

namespace kh::finance {

// Selects "Arial" in the style at the largest size from `von` downward in
// steps of 0.25 points, not below `bis`, at which the text is at most
// width − 1 mm wide (the size `bis` when none fits).
void bwaPasst(pdfgen::Dokument& pdf, const std::string& text, const std::string& style, double von, double bis,
              double width);
// The lines of the text that fit width − 1 mm in the current font (at
// least one, possibly empty).
std::vector<std::string> bwaZeilenUmbruch(pdfgen::Dokument& pdf, const std::string& text, double width);

// The supplementary figures of the analysis: label and amount, the
// unassigned bookings only when there are any.
std::vector<std::pair<std::string, double>> bwaErgaenzendeAngaben(const vat::BWAResult& r);

// Four key-figure boxes side by side at the current height (labels and
// amount texts), the position afterwards at the left margin 20 mm below
// their top.
void bwaKennzahlBoxen(pdfgen::Dokument& pdf, const std::pair<std::string, std::string> (&boxen)[4]);

}  // namespace kh::finance
