#pragma once
// The exclusive lock of a small file that several processes read, merge and
// write back, held for one such step. A lock that cannot be had (not an
// interrupted wait) is logged and the step goes on without it: losing one
// merge is better than losing what the step would keep.
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/log.h"

namespace kh {

class Dateisperre {
 public:
  // `was` names the file in the warning.
  Dateisperre(int fd, const std::string& was) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) {
        log::line(log::kWarnung, was + " nicht gesperrt: " + std::strerror(errno));
        break;
      }
  }
  ~Dateisperre() { ::flock(fd_, LOCK_UN); }
  Dateisperre(const Dateisperre&) = delete;
  Dateisperre& operator=(const Dateisperre&) = delete;

 private:
  int fd_;
};

}  // namespace kh
