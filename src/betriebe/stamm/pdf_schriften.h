#pragma once
// The fonts of the printed documents: per text role ("all", "header",
// "address", "body", "footer") an uploaded TrueType font (regular and
// optionally bold) or one of three standard faces. The standard faces
// "Arial", "Times" and "Courier" are the metric-compatible Liberation fonts
// built into the program, embedded like uploaded fonts.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kh::pdfgen {
class Dokument;
}

namespace kh::betriebe {

struct Betrieb;

// One standard face that can be chosen per role.
struct PdfCoreFontOption {
  std::string Key;    // "", "times", "courier"
  std::string Face;   // "Arial", "Times", "Courier"
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(PdfCoreFontOption, (), (Key, Face, Label))

// The three standard faces, in this order.
extern const std::vector<PdfCoreFontOption> PdfCoreFonts;

// A font role with what the business has stored for it.
struct PdfFontRoleInfo {
  std::string Role;
  std::string Label;
  std::string Hint;
  std::string FileName;      // uploaded regular font, empty when none
  std::string BoldFileName;  // uploaded bold font, empty when none
  std::string CoreFont;      // key of the chosen standard face, empty when none
};
BOOST_DESCRIBE_STRUCT(PdfFontRoleInfo, (), (Role, Label, Hint, FileName, BoldFileName, CoreFont))

// The five roles with their stored fonts. Never throws.
std::vector<PdfFontRoleInfo> ListPdfFonts(const std::string& uploadsDir, int64_t betriebID);
// Stores an uploaded TrueType font for the role (bold or regular variant),
// replacing the variant's earlier font. Throws kh::Error with the message
// for the user; nothing is changed then.
void StorePdfFont(const std::string& uploadsDir, int64_t betriebID, const std::string& role, bool bold,
                  const std::string& fileName, std::string_view bytes);
// Removes the variant's font (the regular one takes the bold one with it).
// A missing font is no error.
void DeletePdfFont(const std::string& uploadsDir, int64_t betriebID, const std::string& role, bool bold);
// Chooses a standard face for the role ("" returns it to the standard face).
void SetPdfCoreFont(const std::string& uploadsDir, int64_t betriebID, const std::string& role, const std::string& key);

// The file name an upload is stored under.
std::string pdfSchriftDateiname(const std::string& uploaded);

// The fonts of one document, by role, plus what the page set-up records per
// page (follow-up page, letterhead background, base bottom margin).
class pdfFonts {
 public:
  // Selects the role's family with the style ("", "B", "I", "BI") and size.
  // An uploaded family without all style variants keeps only bold, and only
  // when it has a bold face.
  void Set(pdfgen::Dokument& pdf, const std::string& role, const std::string& style, double sizePt);
  // For an uploaded font, writes the digits 0 to 9 once at 1 pt outside the
  // visible page and restores the position; nothing for a standard face.
  void warmDigits(pdfgen::Dokument& pdf, const std::string& role);
  // Whether the role draws with an uploaded font.
  bool Eingebettet(const std::string& role) const;

  std::map<int, bool> Folgeseite;    // page number → follow-up page
  std::map<int, bool> Briefpapier;   // page number → letterhead background drawn
  double BasisRandUnten = 0;

  struct Rolle {
    std::string Familie;        // family name in the document
    std::string Standard;       // "LiberationSans" … for a standard face, empty for an upload
    std::string Regular, Bold;  // uploaded font bytes
  };
  std::map<std::string, Rolle> Rollen;
};

// The font set of the business (without business: "Arial" for every role).
pdfFonts newPdfFonts(pdfgen::Dokument& pdf, const Betrieb* betrieb, const std::string& uploadsDir);

}  // namespace kh::betriebe
