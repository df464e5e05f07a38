// Uploaded and standard fonts per role, stored below the uploads directory:
//   uploads/betriebe/fonts/bt<id>/<role>/<file>.ttf       regular
//   uploads/betriebe/fonts/bt<id>/<role>/bold/<file>.ttf  bold
//   uploads/betriebe/fonts/bt<id>/standard/<role>.txt     chosen standard face
#include "betriebe/stamm/pdf_schriften.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe {

namespace fs = std::filesystem;

// The key is what the role's text file holds, and SetPdfCoreFont accepts no others. The empty key
// is not written; it is represented by the absence of the file.
const std::vector<PdfCoreFontOption> PdfCoreFonts = {
    {"", "Arial", "Standard (Helvetica/Arial, serifenlos)"},
    {"times", "Times", "Times (Serifen)"},
    {"courier", "Courier", "Courier (feste Zeichenbreite)"},
};

namespace {

// The role name serves as folder name, as name of the text file and, apart from "all", as key in
// pdfFonts::Rollen.
struct SchriftRolle {
  const char* role;
  const char* label;
  const char* hint;
};
// "all" exists only in storage: newPdfFonts applies it to the four other roles and never creates a
// role of that name.
const SchriftRolle kSchriftRollen[] = {
    {"all", "Gesamtes Dokument",
     "Eine Schrift für alle Bereiche. Ist sie hinterlegt, werden die Bereichs-Schriften darunter nicht verwendet."},
    {"header", "Kopf-Texte", "Firmenblock bzw. Kopfzeile (Titel, Text, rechter Block)."},
    {"address", "Adress-Block", "Absenderzeile über dem Anschriftenfeld und Empfänger-Anschrift (Sichtfenster)."},
    {"body", "Positionsdaten", "Einleitungs-/Schlusstext, Metadaten, Positionstabelle, Summen, Zahlungshinweise."},
    {"footer", "Fußzeile", "Fußzeilen-Spalten und Seitenzahl."},
};

// 8 * 1024 * 1024 bytes; a file of exactly this size is still accepted.
constexpr std::size_t kMaxSchrift = 8388608;

// The role is part of a path: only the five known roles are accepted.
void rolleKennen(const std::string& role) {
  for (const auto& r : kSchriftRollen)
    if (role == r.role) return;
  throw Error("unbekannter Schriftbereich „" + role + "“");
}

// Each business has its own folder, for example uploads/betriebe/fonts/bt7 for id 7.
fs::path schriftBasis(const std::string& uploadsDir, int64_t id) {
  return uploadpath::Resolve(uploadsDir, "uploads/betriebe/fonts/bt" + std::to_string(id));
}
// The bold folder lies inside the regular one. Code that scans or empties the regular folder must
// therefore skip subfolders, and removing the whole folder removes the bold font with it.
fs::path variantenOrdner(const std::string& uploadsDir, int64_t id, const std::string& role, bool bold) {
  fs::path p = schriftBasis(uploadsDir, id) / role;
  return bold ? p / "bold" : p;
}

bool endetTtf(const std::string& s) {
  // The length check must come first, because size() - 4 would wrap around for shorter names.
  // "X.TTF" is accepted as well.
  return s.size() >= 4 && toLower(s.substr(s.size() - 4)) == ".ttf";
}

// The first .ttf file directly in the folder (names sorted), or "".
std::string ersteSchrift(const fs::path& ordner) {
  std::error_code ec;
  std::string best;
  // A missing folder sets the error code and ends the loop at once, so "no folder" and "no font"
  // both give "".
  for (fs::directory_iterator it(ordner, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string n = it->path().filename().string();
    // Takes the smallest name byte by byte, so the choice does not depend on the order in which
    // the file system lists the files.
    if (endetTtf(n) && (best.empty() || n < best)) best = n;
  }
  return best;
}

// An unreadable file and an empty one look the same to the caller: both give "".
std::string dateiLesenSchrift(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return "";
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string standardWahl(const std::string& uploadsDir, int64_t id, const std::string& role) {
  return trim(dateiLesenSchrift(schriftBasis(uploadsDir, id) / "standard" / (role + ".txt")));
}

const char* liberationFamilie(const std::string& key) {
  if (key == "times") return "LiberationSerif";
  if (key == "courier") return "LiberationMono";
  // Anything but the two known keys, including an empty or damaged choice, ends up as the
  // sans-serif face.
  return "LiberationSans";
}

std::string liberationStil(const std::string& style) {
  if (style == "B") return "Bold";
  if (style == "I") return "Italic";
  if (style == "BI") return "BoldItalic";
  return "Regular";
}

// Brings a style into the form used for lookups: "ib" becomes "BI", and other letters are dropped.
std::string stilNormalSchrift(const std::string& style) {
  bool b = style.find_first_of("Bb") != std::string::npos;
  bool i = style.find_first_of("Ii") != std::string::npos;
  return std::string(b ? "B" : "") + (i ? "I" : "");
}

}  // namespace

std::string pdfSchriftDateiname(const std::string& uploaded) {
  std::string n = uploaded;
  // Cuts at both kinds of slash, since a browser may send a full path from another system.
  std::size_t p = n.find_last_of("/\\");
  if (p != std::string::npos) n = n.substr(p + 1);
  std::string c;
  for (char ch : n) {
    if (ch == ' ') ch = '_';
    // Keeps ASCII characters only; the bytes of an umlaut are dropped. "Meine Schrift ü.ttf"
    // becomes "Meine_Schrift_.ttf".
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_')
      c.push_back(ch);
  }
  // Removes dots at both ends, so the name can be neither hidden nor "..".
  std::size_t a = c.find_first_not_of('.');
  c = a == std::string::npos ? "" : c.substr(a, c.find_last_not_of('.') - a + 1);
  if (!endetTtf(c)) c += ".ttf";
  if (toLower(c) == ".ttf") c = "schrift.ttf";
  return c;
}

std::vector<PdfFontRoleInfo> ListPdfFonts(const std::string& uploadsDir, int64_t betriebID) {
  std::vector<PdfFontRoleInfo> out;
  for (const auto& r : kSchriftRollen) {
    PdfFontRoleInfo i;
    i.Role = r.role;
    i.Label = r.label;
    i.Hint = r.hint;
    // Caught per role, so an unreadable folder costs only that role's details and the list still
    // has an entry for each role.
    try {
      i.FileName = ersteSchrift(variantenOrdner(uploadsDir, betriebID, r.role, false));
      i.BoldFileName = ersteSchrift(variantenOrdner(uploadsDir, betriebID, r.role, true));
      i.CoreFont = standardWahl(uploadsDir, betriebID, r.role);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Schriftdateien des Betriebs: ") + e.what());
    }
    out.push_back(std::move(i));
  }
  return out;
}

void StorePdfFont(const std::string& uploadsDir, int64_t betriebID, const std::string& role, bool bold,
                  const std::string& fileName, std::string_view bytes) {
  // All checks come before the first change on disk, so a rejected upload leaves the stored fonts
  // as they were.
  rolleKennen(role);
  if (!endetTtf(fileName)) throw Error("nur TrueType-Schriften (.ttf) werden unterstützt");
  if (bytes.empty()) throw Error("die Schriftdatei ist leer");
  if (bytes.size() > kMaxSchrift) throw Error("die Schriftdatei ist größer als 8 MB");
  try {
    pdfgen::SchriftPruefen(bytes);
  } catch (const std::exception& e) {
    throw Error(std::string("die Datei konnte nicht als TrueType-Schrift gelesen werden: ") + e.what(), std::current_exception());
  }
  // A bold font alone would never be used, because newPdfFonts ignores a role without a regular
  // file. When both are uploaded together, the regular one must be stored first.
  if (bold && ersteSchrift(variantenOrdner(uploadsDir, betriebID, role, false)).empty())
    throw Error("bitte zuerst (oder gleichzeitig) die Regular-Schrift dieses Bereichs hochladen");
  fs::path ordner = variantenOrdner(uploadsDir, betriebID, role, bold);
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) throw Error("Verzeichnis konnte nicht angelegt werden: " + ec.message());
  fs::permissions(ordner, fs::perms(0755), ec);
  // Written beside the old files first, so that a failed write leaves the
  // earlier font in place.
  std::string name = pdfSchriftDateiname(fileName);
  // The name ends in ".ttf.neu", so ersteSchrift does not take the unfinished file for a font.
  fs::path neu = ordner / (name + ".neu");
  {
    std::ofstream f(neu, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    // Tested after close, because buffered data may only reach the disk, and fail, at that point.
    if (!f) {
      fs::remove(neu, ec);
      throw Error("Schriftdatei konnte nicht gespeichert werden: Schreiben fehlgeschlagen");
    }
  }
  fs::permissions(neu, fs::perms(0644), ec);
  // Leaves only the new file, since ersteSchrift would otherwise go by name and might pick an old
  // font. The bold subfolder is not a regular file and survives when the regular font is replaced.
  for (fs::directory_iterator it(ordner, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_regular_file(ec2) && it->path() != neu) fs::remove(it->path(), ec2);
  }
  fs::rename(neu, ordner / name, ec);
  if (ec) {
    fs::remove(neu, ec);
    throw Error("Schriftdatei konnte nicht gespeichert werden: " + ec.message());
  }
}

void DeletePdfFont(const std::string& uploadsDir, int64_t betriebID, const std::string& role, bool bold) {
  rolleKennen(role);
  fs::path ordner = variantenOrdner(uploadsDir, betriebID, role, bold);
  std::error_code ec;
  // Removing a font that is not there counts as success.
  if (!fs::exists(ordner, ec)) return;
  // For the regular variant this also deletes the bold folder inside. The chosen standard face is
  // stored elsewhere and applies again afterwards.
  fs::remove_all(ordner, ec);
  if (ec) throw Error("Schrift konnte nicht entfernt werden: " + ec.message());
}

void SetPdfCoreFont(const std::string& uploadsDir, int64_t betriebID, const std::string& role, const std::string& key) {
  bool bekannt = false;
  for (const auto& o : PdfCoreFonts) bekannt = bekannt || o.Key == key;
  if (!bekannt) throw Error("unbekannte Standard-Schrift " + quote(key));
  rolleKennen(role);
  fs::path ordner = schriftBasis(uploadsDir, betriebID) / "standard";
  fs::path datei = ordner / (role + ".txt");
  std::error_code ec;
  // No file means no choice of its own, so the role then follows the standard face chosen for
  // "all". Removing a file that does not exist sets no error.
  if (key.empty()) {
    fs::remove(datei, ec);
    if (ec) throw Error(ec.message());
    return;
  }
  fs::create_directories(ordner, ec);
  if (ec) throw Error(ec.message());
  fs::permissions(ordner, fs::perms(0755), ec);
  std::ofstream f(datei, std::ios::binary | std::ios::trunc);
  f << key;
  f.close();
  if (!f) throw Error("Standard-Schrift konnte nicht geschrieben werden");
  fs::permissions(datei, fs::perms(0644), ec);
}

// For each role the first match wins: the uploaded font for "all", the role's own upload, the
// role's standard face, the standard face for "all", and finally Arial. Without a business all
// four roles get Arial.
pdfFonts newPdfFonts(pdfgen::Dokument& pdf, const Betrieb* betrieb, const std::string& uploadsDir) {
  (void)pdf;  // faces are registered with the document when first selected
  pdfFonts f;
  auto standard = [](const std::string& key) {
    pdfFonts::Rolle r;
    // A filled Standard field marks a supplied face; Eingebettet and Set tell it from an uploaded
    // one by this alone.
    r.Standard = liberationFamilie(key);
    r.Familie = key == "times" ? "Times" : key == "courier" ? "Courier" : "Arial";
    return r;
  };
  auto hochgeladen = [&](const std::string& role) -> std::optional<pdfFonts::Rolle> {
    fs::path reg = variantenOrdner(uploadsDir, betrieb->ID, role, false);
    std::string name = ersteSchrift(reg);
    if (name.empty()) return std::nullopt;
    pdfFonts::Rolle r;
    r.Regular = dateiLesenSchrift(reg / name);
    // An empty or unreadable file counts as no upload, so the role falls back to a standard face.
    if (r.Regular.empty()) return std::nullopt;
    std::string bold = ersteSchrift(reg / "bold");
    if (!bold.empty()) r.Bold = dateiLesenSchrift(reg / "bold" / bold);
    // The prefix keeps uploaded families apart from "Arial", "Times" and "Courier". With a font
    // for "all", the four roles share "kh-all", so it is registered only once per style.
    r.Familie = "kh-" + role;
    return r;
  };
  std::optional<pdfFonts::Rolle> alle;
  std::string alleStandard;
  if (betrieb) {
    alle = hochgeladen("all");
    alleStandard = standardWahl(uploadsDir, betrieb->ID, "all");
  }
  for (const char* role : {"header", "address", "body", "footer"}) {
    if (!betrieb) {
      f.Rollen[role] = standard("");
      continue;
    }
    if (alle) {
      f.Rollen[role] = *alle;
      continue;
    }
    if (auto r = hochgeladen(role)) {
      f.Rollen[role] = *r;
      continue;
    }
    std::string key = standardWahl(uploadsDir, betrieb->ID, role);
    if (key.empty()) key = alleStandard;
    f.Rollen[role] = standard(key);
  }
  return f;
}

// True only for an uploaded font; standard faces and unknown roles give false.
bool pdfFonts::Eingebettet(const std::string& role) const {
  auto it = Rollen.find(role);
  return it != Rollen.end() && it->second.Standard.empty();
}

void pdfFonts::Set(pdfgen::Dokument& pdf, const std::string& role, const std::string& style, double sizePt) {
  auto it = Rollen.find(role);
  // An unknown role is drawn in the body font; the error arises only if that is missing too.
  if (it == Rollen.end()) it = Rollen.find("body");
  if (it == Rollen.end()) throw Error("PDF: keine Schrift für den Bereich „" + role + "“");
  const Rolle& r = it->second;
  std::string st = stilNormalSchrift(style);
  // Italic is dropped for uploaded fonts, and bold falls back to regular if there is no bold file:
  // "BI" becomes "B" or "".
  if (r.Standard.empty()) {
    // An uploaded family has regular and perhaps bold.
    st = (st.find('B') != std::string::npos && !r.Bold.empty()) ? "B" : "";
    // The face is added on its first use, and HasFont keeps it from being added again on later
    // calls.
    if (!pdf.HasFont(r.Familie, st)) pdf.AddFont(r.Familie, st, st == "B" ? r.Bold : r.Regular);
  } else if (!pdf.HasFont(r.Familie, st)) {
    pdf.AddFont(r.Familie, st, schriften::Datei(r.Standard, liberationStil(st)));
  }
  pdf.SetFont(r.Familie, st, sizePt);
}

// Draws all ten digits once in an uploaded font outside the visible page, so the face has used
// them before the total page count replaces its placeholder. Afterwards this font is still
// selected at 1 pt, so the caller must choose its own before drawing text.
void pdfFonts::warmDigits(pdfgen::Dokument& pdf, const std::string& role) {
  if (!Eingebettet(role)) return;
  double x = pdf.GetX(), y = pdf.GetY();
  bool umbruch = pdf.AutoPageBreak();
  double rand = pdf.BreakMargin();
  // With automatic breaks on, a cell below the page edge would start a new page. The old setting,
  // margin and position are restored at the end.
  pdf.SetAutoPageBreak(false, rand);
  Set(pdf, role, "", 1);
  pdf.SetXY(pdf.PageWidth() + 50, pdf.PageHeight() + 50);
  pdf.Cell(10, 1, "0123456789");
  pdf.SetAutoPageBreak(umbruch, rand);
  pdf.SetXY(x, y);
}

}  // namespace kh::betriebe
