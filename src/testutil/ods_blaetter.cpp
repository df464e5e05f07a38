/*
 * Converts spreadsheets by running LibreOffice without a window. Each call writes its input into a
 * temporary folder, runs soffice there with a profile of its own and a time limit, and reads the
 * result back before the folder goes. The private profile keeps a call apart from the user's
 * settings and from a LibreOffice already running.
 */
#include "testutil/ods_blaetter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testutil/testutil.h"

namespace kh::testutil {

std::map<std::string, std::vector<std::string>> odsBlaetterAlsCSV(const std::string& ods, bool wieAngezeigt) {
  TempDir dir;
  writeFile(dir.path() / "t.ods", ods);
  // The last option (-1) writes each sheet to "t-<sheet>.csv".
  const std::string cmd = "cd '" + dir.path().string() + "' && timeout 180 soffice -env:UserInstallation=file://" +
                          dir.file("profil") +
                          " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,"
                          "false,true," +
                          std::string(wieAngezeigt ? "true" : "false") + ",false,false,-1' t.ods >/dev/null 2>&1";
  std::map<std::string, std::vector<std::string>> out;
  // A missing soffice also ends here, since the shell then returns non-zero; unlike the two
  // functions below, this one does not tell the cases apart.
  if (std::system(cmd.c_str()) != 0) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // Passes over the input t.ods and the profile folder, which lie beside the sheets.
    if (!name.starts_with("t-") || !name.ends_with(".csv")) continue;
    std::ifstream in(e.path());
    std::vector<std::string> zeilen;
    // Splits at line breaks only, so a cell that contains one is spread over two entries.
    for (std::string z; std::getline(in, z);) zeilen.push_back(z);
    // Takes off "t-" and ".csv", six characters together: "t-Konten.csv" has 12, so 6 are kept
    // from position 2, "Konten".
    out[name.substr(2, name.size() - 6)] = std::move(zeilen);
  }
  return out;
}

std::optional<std::string> odsDurchLibreOffice(const std::string& ods) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return std::nullopt;
  TempDir dir;
  writeFile(dir.path() / "in.ods", ods);
  const std::string cmd = "timeout 180 soffice -env:UserInstallation=file://" + dir.file("profil") +
                          " --headless --norestore --convert-to ods --outdir " + dir.file("aus") + " " +
                          dir.file("in.ods") + " >/dev/null 2>&1";
  // An empty text means that the conversion failed, nullopt above that it could not be tried.
  if (std::system(cmd.c_str()) != 0) return std::string();
  return readFile(dir.path() / "aus" / "in.ods");
}

std::optional<std::string> csvAlsOdsInhalt(const std::string& csv, char trenner) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return std::nullopt;
  TempDir dir;
  writeFile(dir.path() / "in.csv", csv);
  // The filter wants the separator as a character code, ';' as 59; the cast to unsigned char keeps
  // a code above 127 from turning negative. The && lets a failed unzip count as a failure too.
  const std::string cmd = "cd '" + dir.path().string() + "' && timeout 180 soffice -env:UserInstallation=file://" +
                          dir.file("profil") + " --headless --norestore --infilter='CSV:" +
                          std::to_string(int(static_cast<unsigned char>(trenner))) +
                          ",34,76,1,,1031' --convert-to ods --outdir aus in.csv >/dev/null 2>&1 && unzip -p aus/in.ods "
                          "content.xml > inhalt.xml";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return readFile(dir.path() / "inhalt.xml");
}

}  // namespace kh::testutil
