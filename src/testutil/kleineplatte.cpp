/*
 * Mounts a file system of limited size on a folder, so that a test can run out of disk space
 * without filling the real disk. It tries tmpfs first and falls back to an ext4 image on a loop
 * device; if both fail, the object stays unready and keeps the reasons. Ballast files then use up
 * the space down to a wanted rest and can be removed again.
 */
#include "testutil/kleineplatte.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kh::testutil {

namespace fs = std::filesystem;

namespace {

// Empty means success. The number in the message is the raw wait status, so a command that exits
// with 1 is reported as 256.
std::string befehlAus(const std::string& befehl) {
  const int rc = std::system((befehl + " >/dev/null 2>&1").c_str());
  return rc == 0 ? "" : befehl + " endete mit " + std::to_string(rc);
}

}  // namespace

KleinePlatte::KleinePlatte(const fs::path& ort, int64_t bytes) : ort_(ort) {
  std::error_code ec;
  fs::create_directories(ort_, ec);
  if (ec) {
    grund_ = ort_.string() + ": " + ec.message();
    return;
  }
  const std::string optionen = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", ort_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, optionen.c_str()) == 0) {
    bereit_ = true;
    art_ = "tmpfs";
    return;
  }
  // Saved now, because the calls that follow overwrite errno.
  const std::string tmpfsGrund = std::string("tmpfs: ") + std::strerror(errno);
  // An image file beside the folder, formatted and mounted over a loop
  // device (mount's "loop" option frees the device with the unmount).
  abbild_ = ort_.string() + ".img";
  std::string fehler;
  {
    const int fd = ::open(abbild_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The image has at least 2 MiB: a request for 1 MiB gets 2097152 bytes.
    if (fd < 0 || ::ftruncate(fd, std::max<int64_t>(bytes, 2 << 20)) != 0) fehler = std::string("Abbild: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  // No journal and no blocks reserved for root, so that more of the small image is left for data.
  if (fehler.empty()) fehler = befehlAus("mkfs.ext4 -q -F -m 0 -O ^has_journal '" + abbild_.string() + "'");
  if (fehler.empty()) fehler = befehlAus("mount -o loop '" + abbild_.string() + "' '" + ort_.string() + "'");
  if (fehler.empty()) {
    ::chmod(ort_.c_str(), 0700);
    bereit_ = true;
    art_ = "ext4 (Loop-Gerät)";
    return;
  }
  fs::remove(abbild_, ec);
  // An empty path tells the destructor that there is no image to remove.
  abbild_.clear();
  grund_ = tmpfsGrund + "; ext4-Abbild: " + fehler;
}

KleinePlatte::~KleinePlatte() {
  // A lazy unmount detaches the folder even while files on it are still open.
  if (bereit_ && ::umount2(ort_.c_str(), MNT_DETACH) != 0)
    std::fprintf(stderr, "kleine Platte %s nicht ausgehängt: %s\n", ort_.c_str(), std::strerror(errno));
  std::error_code ec;
  if (!abbild_.empty()) fs::remove(abbild_, ec);
}

int64_t KleinePlatte::frei() const {
  struct statvfs st {};
  if (::statvfs(ort_.c_str(), &st) != 0) throw std::runtime_error(ort_.string() + ": " + std::strerror(errno));
  return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

void KleinePlatte::fuellenBis(int64_t rest) {
  while (frei() > rest) {
    // With 4096-byte blocks, 1024000 bytes free and a rest of 100000, 924000 are requested; that
    // takes 226 blocks and leaves 98304. The loop measures again afterwards.
    const int64_t mehr = frei() - rest;
    const fs::path datei = ort_ / ("ballast-" + std::to_string(++ballast_));
    const int fd = ::open(datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(datei.string() + ": " + std::strerror(errno));
    // Rounded up to whole blocks by the file system: at most `rest` stay.
    const int rc = ::posix_fallocate(fd, 0, mehr);
    ::close(fd);
    // posix_fallocate returns its error instead of setting errno. A full disk ends the filling
    // without an exception.
    if (rc != 0 && rc != ENOSPC) throw std::runtime_error(datei.string() + ": " + std::strerror(rc));
    if (rc == ENOSPC) break;
  }
}

void KleinePlatte::ballastWeg() {
  for (int i = 1; i <= ballast_; ++i) {
    std::error_code ec;
    fs::remove(ort_ / ("ballast-" + std::to_string(i)), ec);
  }
  // Numbering starts over, matching the loop above, which finds the files by counting from 1.
  ballast_ = 0;
}

}  // namespace kh::testutil
