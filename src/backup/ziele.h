#pragma once
// The small rules that profiles, targets, pages and the job scheduler share:
// the target kinds of a backup profile, weekday lists of schedules, host and
// port of a server address, and the local backup base folder with the rules
// that keep a "lokal" profile's folder inside it. Nothing here connects.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::backup {

struct ZielArt {
  std::string Wert;
  std::string Label;
};
// The target kinds in display order.
const std::vector<ZielArt>& ZielArten();
// The trimmed, lower-cased kind when it is one of ZielArten, else "ftps".
std::string NormalisiereZielart(std::string_view art);

struct Wochentag {
  int Wert;
  std::string Kurz;
  std::string Lang;
};
const std::vector<Wochentag>& Wochentage();
// Weekday numbers 1-7 of a comma-separated text, each once, ascending.
std::vector<int> TageAusText(std::string_view text);
// The list as text ("1,3,5"), normalised like TageAusText.
std::string TageAlsText(const std::vector<int>& tage);
// True for an empty list, otherwise whether the local weekday of t is listed.
bool TagPasst(const std::vector<int>& tage, std::chrono::system_clock::time_point t);

// Host (IPv6 without brackets) and port of an address; port 80 for "http"
// without one, 443 otherwise; empty host and 0 when unparsable.
std::pair<std::string, int64_t> urlHostPort(std::string_view adresse);

// The local backup base folder, process-wide. A blank path changes nothing.
void SetzeLokaleBasis(const std::string& pfad);
std::string LokaleBasis();
// The normalised folder name of a "lokal" profile ("profil-N" when empty).
// Throws kh::Invalid with the German rule it broke.
// The longest subfolder name a profile takes, in characters.
inline constexpr int64_t kLokalOrdnerZeichen = 120;
std::string LokalerOrdnerName(std::string_view ordner, int64_t slot);
// The absolute folder below the base. Throws kh::Invalid.
std::string LokalerPfad(std::string_view ordner, int64_t slot);

}  // namespace kh::backup
