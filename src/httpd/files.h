#pragma once
// Delivery of stored files: safe download headers, the file name in the
// Content-Disposition header, byte ranges and conditional requests.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::httpd {

// Readable, seekable content of known size.
class Inhalt {
 public:
  virtual ~Inhalt() = default;
  virtual int64_t size() = 0;
  virtual void seek(int64_t pos) = 0;
  virtual size_t read(char* buf, size_t n) = 0;
};

// Content held in memory.
class TextInhalt : public Inhalt {
 public:
  explicit TextInhalt(std::string data) : data_(std::move(data)) {}
  int64_t size() override { return int64_t(data_.size()); }
  void seek(int64_t pos) override { pos_ = size_t(std::min<int64_t>(pos, size())); }
  size_t read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// An open regular file; closed with the object.
class DateiInhalt : public Inhalt {
 public:
  explicit DateiInhalt(int fd, int64_t size, int64_t mtime) : fd_(fd), size_(size), mtime_(mtime) {}
  ~DateiInhalt() override;
  int64_t size() override { return size_; }
  void seek(int64_t pos) override;
  size_t read(char* buf, size_t n) override;
  int64_t mtime() const { return mtime_; }

 private:
  int fd_;
  int64_t size_;
  int64_t mtime_;
};

// Opens a regular file for reading. Throws kh::Error with the system's
// message; a path that is no regular file fails like a missing file.
std::unique_ptr<DateiInhalt> dateiOeffnen(const std::filesystem::path& path);

// Content-Type, nosniff, the sandboxing Content-Security-Policy (not for
// PDF) and Content-Disposition for a stored file of the given name.
void dateiKopfSetzen(Response& w, std::string_view name, bool inlineGewuenscht);

// The Content-Disposition value: kind ("inline" or "attachment") with the
// file name as quoted string, or as RFC 2231 extended value when it is not
// ASCII; control characters are dropped. Every response with a file name
// builds its header here.
std::string dispositionKopf(std::string_view art, std::string_view name);

// Sends a file from disk with the delivery headers; 404 "404 page not
// found" when it is missing, unreadable or not a regular file. The caller
// has checked where the path lies.
void gespeicherteDateiAusliefern(Response& w, Request& r, const std::filesystem::path& path, std::string_view name,
                                 bool inlineGewuenscht);
// The same for content the caller opened; modTime in seconds since 1970
// (nullopt: unknown).
void gespeicherteDateiAusliefernAus(Response& w, Request& r, Inhalt& inhalt, std::string_view name,
                                    bool inlineGewuenscht, std::optional<int64_t> modTime);

// Standard content serving: Last-Modified, conditional requests by date,
// byte ranges (206, multipart/byteranges, 416), no body for HEAD. The
// Content-Type must be set by the caller.
void serveContent(Response& w, Request& r, Inhalt& inhalt, std::optional<int64_t> modTime);

}  // namespace kh::httpd
