#pragma once
// The connection test of a backup profile: what a run does, on a tiny file
// (sign in, write, list, delete, check), each step reported, the report kept
// per profile for the profile page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::backup {

struct TestSchritt {
  std::string Name, Status, Meldung;
};

struct TestErgebnis {
  std::string Zeit, Ziel;
  std::vector<TestSchritt> Schritte;
  std::string Schreiben, Auflisten, Loeschen;
  bool SicherungMoeglich = false;
  std::string Zusammenfassung;
};

TestErgebnis verbindungstest(const db::DB& db, const std::string& appKey, int64_t slot);
// Runs the test and keeps the report under "backup_profile_N_test".
TestErgebnis Verbindungstest(const db::DB& db, const std::string& appKey, int64_t slot);
std::optional<TestErgebnis> LetzterTest(const db::DB& db, int64_t slot);
void TestVergessen(const db::DB& db, int64_t slot);

}  // namespace kh::backup
