#include "common/eigentum.h"

#include <pwd.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace kh::eigentum {

std::string benutzerName(uid_t uid) {
  std::vector<char> puffer(4096);
  passwd pw {};
  passwd* gefunden = nullptr;
  if (::getpwuid_r(uid, &pw, puffer.data(), puffer.size(), &gefunden) == 0 && gefunden && pw.pw_name)
    return pw.pw_name;
  return "#" + std::to_string(uid);
}

std::optional<Eigentuemer> von(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  return Eigentuemer{st.st_uid, st.st_gid};
}

std::string fremderHinweis(const std::string& pfad, bool neuAnlegbar) {
  // The name itself, not what it leads to: a link in the place of the
  // file leads to a file that is no file of the program, and advice to
  // hand that over would hand a file of the system to the service.
  struct stat st {};
  if (::lstat(pfad.c_str(), &st) != 0) return "";
  const uid_t ich = ::geteuid();
  const std::string wer = benutzerName(ich);
  const std::string entfernen = neuAnlegbar ? "; bitte diesen Namen entfernen (rm " + pfad +
                                                  "), das Programm legt die Datei dann selbst neu an"
                                            : "; bitte an seine Stelle die Datei selbst legen (als " + wer + ")";
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto ziel = std::filesystem::read_symlink(pfad, ec);
    struct stat z {};
    const bool da = ::stat(pfad.c_str(), &z) == 0;
    return " – " + pfad + " ist eine symbolische Verknüpfung" + (ec ? "" : " auf " + ziel.string()) +
           (da ? " (gehört " + benutzerName(z.st_uid) + ")" : "") + ", keine Datei des Programms, das als " + wer +
           " läuft" + entfernen;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid == ich) return "";
  if (st.st_nlink > 1)
    return " – die Datei hat " + std::to_string(st.st_nlink) + " Namen (feste Verknüpfung) und gehört " +
           benutzerName(st.st_uid) + ", das Programm läuft als " + wer + entfernen;
  // -h: should the name be turned into a link meanwhile, the command hands
  // over the link, never what it leads to.
  return " – die Datei gehört " + benutzerName(st.st_uid) + ", das Programm läuft als " + wer +
         "; bitte dem Benutzer übergeben: sudo chown -h " + wer + ": " + pfad;
}

std::string oeffnenGrund(const std::string& pfad, int fehler, bool neuAnlegbar) {
  const std::string grund = std::strerror(fehler);
  const std::string hinweis = fremderHinweis(pfad, neuAnlegbar);
  struct stat st {};
  if (fehler == ELOOP && ::lstat(pfad.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && hinweis.size() > 5)
    return hinweis.substr(5);  // without its " – "
  return grund + hinweis;
}

}  // namespace kh::eigentum
