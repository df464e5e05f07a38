#include "common/eigentum.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string fremderHinweis(const std::string& pfad) {
  const auto e = von(pfad);
  const uid_t ich = ::geteuid();
  if (!e || e->Uid == ich) return "";
  const std::string wer = benutzerName(ich);
  return " – die Datei gehört " + benutzerName(e->Uid) + ", das Programm läuft als " + wer +
         "; bitte dem Benutzer übergeben: sudo chown " + wer + ": " + pfad;
}

}  // namespace kh::eigentum
