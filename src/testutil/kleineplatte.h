#pragma once
// Tests only: a real full disk. A file system of its own, a few hundred
// kilobytes or megabytes small, mounted on a folder of the test: a tmpfs
// where the process may mount one (root, or a user namespace that allows
// it), else an ext4 image over a loop device. The test puts the database
// file or the uploads there and fills the rest with ballast, so that the
// writes of the program meet ENOSPC where the system gives it. Where
// neither can be mounted the test is skipped with the reason
// (KH_KLEINE_PLATTE).
#include <cstdint>
#include <filesystem>
#include <string>

namespace kh::testutil {

class KleinePlatte {
 public:
  // Mounts a file system of about `bytes` bytes on `ort` (made when
  // missing); bereit() says whether that worked, grund() why not.
  KleinePlatte(const std::filesystem::path& ort, int64_t bytes);
  ~KleinePlatte();
  KleinePlatte(const KleinePlatte&) = delete;
  KleinePlatte& operator=(const KleinePlatte&) = delete;

  bool bereit() const { return bereit_; }
  const std::string& grund() const { return grund_; }
  const std::string& art() const { return art_; }  // "tmpfs" or "ext4 (Loop-Gerät)"
  const std::filesystem::path& pfad() const { return ort_; }

  // The bytes an ordinary user may still write there.
  int64_t frei() const;
  // Adds to the ballast until at most `rest` bytes are free (never frees).
  void fuellenBis(int64_t rest);
  // Removes the ballast: room again.
  void ballastWeg();

 private:
  std::filesystem::path ort_, abbild_;
  bool bereit_ = false;
  std::string grund_, art_;
  int ballast_ = 0;
};

}  // namespace kh::testutil

// Skips the test, with the reason, when no small file system could be
// mounted.
#define KH_KLEINE_PLATTE(platte)                                                            \
  do {                                                                                      \
    if (!(platte).bereit())                                                                 \
      GTEST_SKIP() << "Keine kleine Platte für den Test einer vollen Platte: " << (platte).grund(); \
  } while (0)
