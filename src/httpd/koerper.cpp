#include "httpd/koerper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/error.h"
#include "common/strings.h"
#include "common/tempdatei.h"
#include "httpd/form.h"

namespace kh::httpd::detail {

// A multipart body read as it comes and kept without the contents of its
// file parts: the delimiters, the part headers (a file part's marked with
// kVerlorenKopf) and the values. Bounded: what goes beyond the budget is
// left out as well. A body that is no form keeps its bytes up to the budget.
class Abschoepfer {
 public:
  explicit Abschoepfer(const std::string& boundary)
      : trenner_(boundary.empty() ? std::string() : "\r\n--" + boundary),
        z_(boundary.empty() ? Zustand::Roh : Zustand::Vorspann) {
    // the first delimiter may stand at the very start
    if (!boundary.empty()) puf_ = "\r\n";
  }
  void weiter(std::string_view d);
  std::string ausgabe;
  bool verlust = false;         // something but file contents was left out
  bool dateiVerworfen = false;  // the contents of a file were left out

 private:
  static constexpr size_t kBudget = 4 << 20;
  static constexpr size_t kKopfHoechstens = 16 << 10;
  enum class Zustand { Roh, Vorspann, NachTrenner, Kopf, Wert, Datei, Ende };
  void behalten(std::string_view t) {
    if (t.size() > budget_) {
      t = t.substr(0, budget_);
      verlust = true;
    }
    ausgabe.append(t);
    budget_ -= t.size();
  }
  std::string trenner_, puf_;
  Zustand z_;
  size_t budget_ = kBudget;
};

void Abschoepfer::weiter(std::string_view d) {
  if (z_ == Zustand::Ende) return;
  if (z_ == Zustand::Roh) {
    if (d.size() > budget_) verlust = true;
    return behalten(d);
  }
  puf_.append(d);
  for (;;) {
    switch (z_) {
      case Zustand::Roh:
      case Zustand::Ende:
        puf_.clear();
        return;
      case Zustand::Vorspann:
      case Zustand::Wert:
      case Zustand::Datei: {
        const size_t k = puf_.find(trenner_);
        if (k == std::string::npos) {
          // the tail may hold the start of the next delimiter
          const size_t sicher = puf_.size() > trenner_.size() ? puf_.size() - trenner_.size() : 0;
          if (z_ == Zustand::Wert) behalten(std::string_view(puf_).substr(0, sicher));
          puf_.erase(0, sicher);
          return;
        }
        if (z_ == Zustand::Wert) behalten(std::string_view(puf_).substr(0, k));
        behalten(trenner_);
        puf_.erase(0, k + trenner_.size());
        z_ = Zustand::NachTrenner;
        break;
      }
      case Zustand::NachTrenner: {
        if (puf_.size() < 2) return;
        if (puf_.compare(0, 2, "--") == 0) {
          behalten("--\r\n");
          z_ = Zustand::Ende;
          puf_.clear();
          return;
        }
        const size_t nl = puf_.find('\n');
        if (nl == std::string::npos) {
          if (puf_.size() > 1000) {
            verlust = true;
            z_ = Zustand::Ende;
          }
          return;
        }
        behalten(std::string_view(puf_).substr(0, nl + 1));
        puf_.erase(0, nl + 1);
        z_ = Zustand::Kopf;
        break;
      }
      case Zustand::Kopf: {
        // up to the empty line that ends the part's header
        size_t pos = 0, ende = std::string::npos;
        bool datei = false;
        // A header line folded over several (a continuation starts with a
        // blank) is read as one, as the form's reader reads it.
        std::string kopfzeile;
        const auto pruefen = [&] {
          const size_t dp = kopfzeile.find(':');
          if (dp != std::string::npos && toLower(std::string(trim(kopfzeile.substr(0, dp)))) == "content-disposition") {
            auto cd = parseMediaType(trim(kopfzeile.substr(dp + 1)));
            if (cd) {
              auto fn = cd->params.find("filename");
              datei = datei || (fn != cd->params.end() && !fn->second.empty());
            }
          }
          kopfzeile.clear();
        };
        for (;;) {
          const size_t nl = puf_.find('\n', pos);
          if (nl == std::string::npos) break;
          std::string_view zeile = std::string_view(puf_).substr(pos, nl - pos);
          if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
          pos = nl + 1;
          if (zeile.empty()) {
            pruefen();
            ende = pos;
            break;
          }
          if ((zeile.front() == ' ' || zeile.front() == '\t') && !kopfzeile.empty()) {
            kopfzeile += " " + std::string(trim(zeile));
            continue;
          }
          pruefen();
          kopfzeile = std::string(zeile);
        }
        if (ende == std::string::npos) {
          if (puf_.size() > kKopfHoechstens) {
            // a header beyond every limit: the form's reader refuses it
            // anyway; nothing more is kept
            verlust = true;
            z_ = Zustand::Ende;
          }
          return;
        }
        // the header without its empty line, the mark, the empty line
        const size_t leer = ende >= 2 && puf_.compare(ende - 2, 2, "\r\n") == 0 ? ende - 2 : ende - 1;
        behalten(std::string_view(puf_).substr(0, leer));
        if (datei) {
          behalten(std::string(kVerlorenKopf) + ": 1\r\n");
          dateiVerworfen = true;
        }
        behalten("\r\n");
        puf_.erase(0, ende);
        z_ = datei ? Zustand::Datei : Zustand::Wert;
        break;
      }
    }
  }
}

namespace {

// An unnamed file in the temporary folder: gone when its descriptor closes,
// also after a crash.
int namenloseDatei() { return tempdatei::namenlos(); }

}  // namespace

Koerperpuffer::Koerperpuffer(size_t imSpeicher) : grenze_(imSpeicher) {}

Koerperpuffer::~Koerperpuffer() {
  if (fd_ >= 0) ::close(fd_);
}

void Koerperpuffer::knappWeiter(const std::string& grund, const char* p, size_t n) {
  if (!knapp_) {
    // From the start again, what came so far included: the parts of a
    // file that had found room go as well, so that no file arrives cut.
    knapp_ = std::make_unique<Abschoepfer>(grenze_Teile_);
    verloren_ = grund;
    knapp_->weiter(speicher_);
    speicher_.clear();
    speicher_.shrink_to_fit();
    if (fd_ >= 0) {
      char buf[65536];
      for (int64_t off = 0; off < imFile_;) {
        const ssize_t r = ::pread(fd_, buf, size_t(std::min<int64_t>(sizeof buf, imFile_ - off)), off_t(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        knapp_->weiter(std::string_view(buf, size_t(r)));
        off += r;
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  knapp_->weiter(std::string_view(p, n));
}

void Koerperpuffer::anhaengen(const char* p, size_t n) {
  if (n == 0) return;
  if (knapp_) {
    size_ += int64_t(n);
    return knappWeiter(verloren_, p, n);
  }
  if (fd_ < 0 && speicher_.size() + n <= grenze_) {
    speicher_.append(p, n);
    size_ += int64_t(n);
    return;
  }
  try {
    if (fd_ < 0) fd_ = namenloseDatei();
    // the file holds everything beyond the memory part, in order
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        tempdatei::fehler("Anfrage: temporäre Datei", errno);
      }
      if (w == 0) tempdatei::fehler("Anfrage: temporäre Datei", ENOSPC);
      p += w;
      n -= size_t(w);
      size_ += w;
      imFile_ += w;
    }
  } catch (const SpeicherVoll& e) {
    // The rest of the body in memory, without the contents of its files.
    size_ += int64_t(n);
    knappWeiter(e.detail(), p, n);
  }
}

// The received body as the handler reads it (without the contents of its
// files after a full disk), by position.
class PufferAblage : public KoerperAblage {
 public:
  explicit PufferAblage(std::unique_ptr<Koerperpuffer> p) : p_(std::move(p)) {}
  size_t lesenAb(int64_t off, char* buf, size_t n) const override {
    const std::string& m = p_->knapp_ ? p_->knapp_->ausgabe : p_->speicher_;
    if (off < 0 || n == 0) return 0;
    if (size_t(off) < m.size()) {
      const size_t k = std::min(n, m.size() - size_t(off));
      std::memcpy(buf, m.data() + off, k);
      return k;
    }
    if (p_->knapp_ || p_->fd_ < 0) return 0;
    for (;;) {
      const ssize_t r = ::pread(p_->fd_, buf, n, off_t(off - int64_t(m.size())));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw Error(std::string("Anfrage: temporäre Datei: ") + std::strerror(errno));
      return size_t(r);
    }
  }
  std::string verloren() const {
    if (!p_->knapp_) return {};
    // A body that lost nothing but was kept in memory is whole.
    if (!p_->knapp_->verlust && !p_->knapp_->dateiVerworfen) return {};
    return p_->verloren_;
  }

 private:
  std::unique_ptr<Koerperpuffer> p_;
};

class PufferLeser : public BodyReader {
 public:
  explicit PufferLeser(std::unique_ptr<Koerperpuffer> p) : a_(std::make_shared<PufferAblage>(std::move(p))) {}
  std::string verloren() const override { return a_->verloren(); }
  size_t read(char* buf, size_t n) override {
    const size_t k = a_->lesenAb(pos_, buf, n);
    pos_ += int64_t(k);
    return k;
  }
  std::shared_ptr<const KoerperAblage> ablage() const override { return a_; }
  int64_t position() const override { return pos_; }

 private:
  std::shared_ptr<PufferAblage> a_;
  int64_t pos_ = 0;
};

std::unique_ptr<BodyReader> Koerperpuffer::leser(std::unique_ptr<Koerperpuffer> p) {
  return std::make_unique<PufferLeser>(std::move(p));
}

Mindestrate::Mindestrate(Clock::time_point start, std::chrono::milliseconds frist, int64_t proSekunde,
                         std::chrono::milliseconds pause)
    : start_(start), letztes_(start), frist_(frist), proSekunde_(proSekunde), pause_(pause) {}

bool Mindestrate::zuLangsam(Clock::time_point jetzt) const {
  if (pause_.count() > 0 && jetzt - letztes_ > pause_) return true;
  if (proSekunde_ <= 0 || frist_.count() <= 0 || jetzt - start_ < frist_) return false;
  double sekunden = std::chrono::duration<double>(jetzt - start_).count();
  return double(bytes_) < double(proSekunde_) * sekunden;
}

Mindestrate::Clock::time_point Mindestrate::naechstePruefung() const {
  auto t = Clock::time_point::max();
  if (pause_.count() > 0) t = letztes_ + pause_ + std::chrono::milliseconds(1);
  if (proSekunde_ > 0 && frist_.count() > 0) {
    // with the bytes there now, the average drops below the rate after
    // bytes / rate seconds; never before the grace time
    auto faellig = start_ + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(double(bytes_) / double(proSekunde_))) +
                   std::chrono::milliseconds(1);
    t = std::min(t, std::max(faellig, start_ + frist_));
  }
  return t;
}

namespace {
class ZuGross : public BodyReader {
 public:
  size_t read(char*, size_t) override { throw Error(kKoerperZuGross); }
};
}  // namespace

std::unique_ptr<BodyReader> zuGrosserKoerper() { return std::make_unique<ZuGross>(); }

std::string formGrenze(std::string_view contentType) {
  auto mt = parseMediaType(contentType);
  if (!mt || mt->type != "multipart/form-data") return {};
  auto b = mt->params.find("boundary");
  return b == mt->params.end() || b->second.size() > 200 ? std::string() : b->second;
}

}  // namespace kh::httpd::detail
