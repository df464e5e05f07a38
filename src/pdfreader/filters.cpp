// Stream data: the raw bytes of the file, decrypted where the document is
// encrypted, through the filters named in the stream dictionary. Decoded
// bytes are capped per stream and per document.
#include <zlib.h>

#include <cstring>

#include "pdfreader/intern.h"

namespace kh::pdfreader {

namespace {

// Carries an error to the place where the stream is read. newStreamReader returns it instead of
// throwing, so the caller meets the failure at the first read or at close().
class FehlerLeser : public StreamReader {
 public:
  explicit FehlerLeser(std::string e) : e_(std::move(e)) {}
  size_t read(char*, size_t) override { throw Error(e_); }
  void close() override { throw Error(e_); }

 private:
  std::string e_;
};

// Delivers the bytes from pos_ up to but not including ende_. The Source is not owned and has to
// outlive this reader.
class AbschnittLeser : public StreamReader {
 public:
  AbschnittLeser(Source* f, int64_t pos, int64_t ende) : f_(f), pos_(pos), ende_(ende) {}
  size_t read(char* p, size_t n) override {
    if (pos_ >= ende_) return 0;
    if (int64_t(n) > ende_ - pos_) n = size_t(ende_ - pos_);
    size_t k = f_->readAt(p, n, pos_);
    pos_ += int64_t(k);
    // A source that gives nothing before ende_ is treated as finished, so later reads return 0
    // without asking it again.
    if (k == 0) pos_ = ende_;
    return k;
  }

 private:
  Source* f_;
  int64_t pos_, ende_;
};

// Delivers what came before an error, then the error.
class MitFehler : public StreamReader {
 protected:
  std::string fehler_;
  bool ende_ = false;
  // Subclasses call this once they have no more bytes to hand out. The stored error stays set, so
  // each further read throws it again; a clean end returns 0.
  size_t abschluss(size_t n) {
    if (n == 0 && !fehler_.empty()) {
      std::string e = fehler_;
      throw Error(e);
    }
    return n;
  }
};

// Inflates zlib data from src_. A bad header already fails in the constructor, while damage
// further in is reported only after the bytes decoded before it.
class ZlibLeser : public MitFehler {
 public:
  explicit ZlibLeser(std::unique_ptr<StreamReader> src) : src_(std::move(src)) {
    std::memset(&z_, 0, sizeof z_);
    // The header is checked at once.
    unsigned char h[2];
    size_t got = 0;
    while (got < 2) {
      size_t k = src_->read(reinterpret_cast<char*>(h) + got, 2 - got);
      if (k == 0) throw Error(got == 0 ? "EOF" : "unexpected EOF");
      got += k;
    }
    // The low four bits must name method 8 (deflate), the high four a window size of at most 7,
    // and both bytes as one number must be a multiple of 31: 78 9C is 30876 = 996 * 31.
    if ((h[0] & 0x0F) != 8 || (h[0] >> 4) > 7 || ((unsigned(h[0]) << 8) | h[1]) % 31 != 0)
      throw Error("zlib: invalid header");
    if (h[1] & 0x20) throw Error("zlib: invalid dictionary");
    if (inflateInit(&z_) != Z_OK) throw Error("zlib: out of memory");
    init_ = true;
    // inflate expects the header itself, so the two bytes already taken from the source are put
    // back as its first input.
    std::memcpy(in_, h, 2);
    z_.next_in = reinterpret_cast<Bytef*>(in_);
    z_.avail_in = 2;
  }
  ~ZlibLeser() override {
    if (init_) inflateEnd(&z_);
  }
  size_t read(char* p, size_t n) override {
    if (ende_ || !fehler_.empty()) return abschluss(0);
    z_.next_out = reinterpret_cast<Bytef*>(p);
    z_.avail_out = uInt(std::min<size_t>(n, 1u << 30));
    while (z_.avail_out > 0) {
      // Refills only when inflate has used up its input, as the buffer is overwritten. At the end
      // of the source inflate still runs once more, because it may hold output that did not fit
      // before.
      if (z_.avail_in == 0 && !srcEnde_) {
        size_t k;
        try {
          k = src_->read(in_, sizeof in_);
        } catch (const std::exception& e) {
          // Kept instead of thrown, so that bytes already inflated in this call are still
          // returned.
          fehler_ = e.what();
          break;
        }
        if (k == 0) srcEnde_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(in_);
        z_.avail_in = uInt(k);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      // The end of the zlib data ends the stream, even if the source still has bytes behind it.
      if (rc == Z_STREAM_END) {
        ende_ = true;
        break;
      }
      if (rc == Z_DATA_ERROR) {
        fehler_ = std::string("zlib: ") + (z_.msg ? z_.msg : "invalid data");
        // Matches zlib's message "incorrect data check", which reports a wrong checksum.
        if (fehler_.find("check") != std::string::npos) fehler_ = "zlib: invalid checksum";
        break;
      }
      // Z_BUF_ERROR only means that no progress was possible. While the source lasts, the loop
      // fetches more input; once it is exhausted, unfilled output space shows that the data was
      // cut off.
      if (rc == Z_BUF_ERROR || (rc == Z_OK && srcEnde_ && z_.avail_in == 0 && z_.avail_out > 0)) {
        if (srcEnde_) {
          fehler_ = "unexpected EOF";
          break;
        }
        continue;
      }
      if (rc != Z_OK) {
        fehler_ = "zlib: error";
        break;
      }
    }
    size_t geliefert = n - z_.avail_out;
    if (geliefert > 0) return geliefert;
    return abschluss(0);
  }

 private:
  std::unique_ptr<StreamReader> src_;
  z_stream z_;
  bool init_ = false;
  bool srcEnde_ = false;
  char in_[16384];
};

// Turns pairs of hex digits into bytes and skips white space: "4E 6F>" gives "No". It ends at ">"
// or with the source.
class AsciiHexLeser : public StreamReader {
 public:
  explicit AsciiHexLeser(std::unique_ptr<StreamReader> src) : src_(std::move(src)) {}
  size_t read(char* p, size_t n) override {
    if (fertig_) return 0;
    if (!fehler_.empty()) throw Error(fehler_);
    size_t i = 0;
    // Fetches one character and returns false at the end of the source or on an error; fertig_ or
    // fehler_ tells which of the two it was.
    auto byte = [&](int& c) {
      char b;
      size_t k;
      try {
        k = src_->read(&b, 1);
      } catch (const std::exception& e) {
        fehler_ = e.what();
        return false;
      }
      if (k == 0) {
        fertig_ = true;
        return false;
      }
      c = static_cast<unsigned char>(b);
      return true;
    };
    while (i < n) {
      int c;
      if (!byte(c)) break;
      if (isSpace(c)) continue;
      if (c == '>') {
        fertig_ = true;
        break;
      }
      int c2;
      do {
        if (!byte(c2)) return liefern(i);
      } while (isSpace(c2));
      if (c2 == '>') {
        // A single last digit counts as if a 0 followed: "4>" gives the byte 40 hex.
        p[i++] = char(unhex(c) << 4);
        fertig_ = true;
        break;
      }
      p[i++] = char(((unhex(c) << 4) & 0xFF) | unhex(c2));
    }
    return liefern(i);
  }

 private:
  // Bytes decoded before an error are returned first; the next read then throws the error.
  size_t liefern(size_t i) {
    if (i == 0 && !fehler_.empty()) throw Error(fehler_);
    return i;
  }
  std::unique_ptr<StreamReader> src_;
  bool fertig_ = false;
  std::string fehler_;
};

// Cuts the source at the first "~" (the end marker of ASCII85 data).
class Ascii85Leser : public MitFehler {
 public:
  explicit Ascii85Leser(std::unique_ptr<StreamReader> src) : src_(std::move(src)) {}
  size_t read(char* p, size_t n) override {
    // One character often completes no group, so this repeats until there is output, a clean end
    // or an error. A return of 0 would tell the caller that the stream is over.
    while (ausPos_ >= aus_.size()) {
      aus_.clear();
      ausPos_ = 0;
      if (ende_ || !fehler_.empty()) return abschluss(0);
      schritt();
    }
    size_t k = std::min(n, aus_.size() - ausPos_);
    std::memcpy(p, aus_.data() + ausPos_, k);
    ausPos_ += k;
    return k;
  }

 private:
  // One character of input: fills aus_ when a group is complete.
  void schritt() {
    int c = naechstes();
    if (c < 0) {
      ende_ = true;
      gruppeSchliessen();
      return;
    }
    if (isSpace(c)) return;
    // "z" is short for four zero bytes, but only between groups. Inside a group it falls through
    // to the range check and is an error.
    if (c == 'z' && anzahl_ == 0) {
      aus_.append(4, '\0');
      return;
    }
    if (c < '!' || c > 'u') {
      fehler_ = fmt("illegal ascii85 data at input byte %lld", (long long)gelesen_ - 1);
      return;
    }
    gruppe_[anzahl_++] = uint32_t(c - '!');
    if (anzahl_ == 5) {
      uint64_t v = 0;
      for (int j = 0; j < 5; ++j) v = v * 85 + gruppe_[j];
      // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, hence the 64-bit sum and
      // this check.
      if (v > 0xFFFFFFFFull) {
        fehler_ = "illegal ascii85 data";
        return;
      }
      for (int j = 3; j >= 0; --j) aus_.push_back(char((v >> (8 * j)) & 0xFF));
      anzahl_ = 0;
    }
  }
  // Returns -1 for the end of the source as well as for "~", after which nothing more is read.
  // Characters are returned unsigned, so a byte above 7F cannot pass for -1.
  int naechstes() {
    if (tildeGesehen_) return -1;
    if (pos_ >= blk_.size()) {
      blk_.resize(4096);
      size_t k = src_->read(blk_.data(), blk_.size());
      blk_.resize(k);
      pos_ = 0;
      if (k == 0) return -1;
    }
    char c = blk_[pos_++];
    ++gelesen_;
    if (c == '~') {
      tildeGesehen_ = true;
      return -1;
    }
    return static_cast<unsigned char>(c);
  }
  // Closes a partial last group: m characters give m - 1 bytes, and a single one is too little for
  // a byte. Missing digits are filled with 84, the highest, to make up for what the encoder cut
  // off: "DZ" is 35, 57, 84, 84, 84 = 1862641124, whose top byte is 6F, "o".
  void gruppeSchliessen() {
    if (anzahl_ == 0) return;
    if (anzahl_ == 1) {
      fehler_ = "illegal ascii85 data";
      return;
    }
    int m = anzahl_;
    for (int j = m; j < 5; ++j) gruppe_[j] = 84;
    uint64_t v = 0;
    for (int j = 0; j < 5; ++j) v = v * 85 + gruppe_[j];
    for (int j = 0; j < m - 1; ++j) aus_.push_back(char((v >> (8 * (3 - j))) & 0xFF));
    anzahl_ = 0;
  }
  std::unique_ptr<StreamReader> src_;
  std::string blk_;
  size_t pos_ = 0;
  int64_t gelesen_ = 0;
  bool tildeGesehen_ = false;
  uint32_t gruppe_[5] = {};
  int anzahl_ = 0;
  std::string aus_;
  size_t ausPos_ = 0;
};

// Undoes the PNG filter "Up". Each row is a tag byte and columns bytes that hold the difference to
// the row above; hist_ keeps the last decoded row, both for output and as the base for the next.
class PngUpLeser : public MitFehler {
 public:
  PngUpLeser(std::unique_ptr<StreamReader> src, size_t columns)
      : src_(std::move(src)), hist_(columns + 1, '\0'), tmp_(columns + 1, '\0') {}
  size_t read(char* p, size_t n) override {
    size_t i = 0;
    while (i < n) {
      if (pend_ < hist_.size()) {
        size_t k = std::min(n - i, hist_.size() - pend_);
        std::memcpy(p + i, hist_.data() + pend_, k);
        pend_ += k;
        i += k;
        continue;
      }
      if (ende_ || !fehler_.empty()) break;
      size_t got = 0;
      try {
        while (got < tmp_.size()) {
          size_t k = src_->read(tmp_.data() + got, tmp_.size() - got);
          if (k == 0) break;
          got += k;
        }
      } catch (const std::exception& e) {
        fehler_ = e.what();
        break;
      }
      // No bytes at a row border are a clean end; a row begun but not completed is an error.
      if (got < tmp_.size()) {
        if (got == 0)
          ende_ = true;
        else
          fehler_ = "unexpected EOF";
        break;
      }
      if (tmp_[0] != 2) {
        fehler_ = "malformed PNG-Up encoding";
        break;
      }
      // Adds modulo 256: 10 00 05 above and the differences 01 02 00 give 11 02 05 (hex). The
      // zeros in hist_ at the start serve as the row above the first.
      for (size_t j = 0; j < tmp_.size(); ++j) hist_[j] = char(hist_[j] + tmp_[j]);
      // Index 0 is the tag byte and is not part of the output.
      pend_ = 1;
    }
    if (i > 0) return i;
    return abschluss(0);
  }

 private:
  std::unique_ptr<StreamReader> src_;
  std::string hist_, tmp_;
  // Starts past every row size, so the first read fetches a row instead of delivering the initial
  // zeros.
  size_t pend_ = SIZE_MAX;
};

// Counts the decoded bytes against the stream's and the document's budget.
class BudgetLeser : public StreamReader {
 public:
  BudgetLeser(std::unique_ptr<StreamReader> src, int64_t* dokument) : src_(std::move(src)), dok_(dokument) {}
  size_t read(char* p, size_t n) override {
    // Bytes are counted as delivered, and a total exactly at a limit still passes. The document
    // counter belongs to the Reader's internal state, which therefore has to outlive this object.
    size_t k = src_->read(p, n);
    strom_ += int64_t(k);
    *dok_ += int64_t(k);
    if (strom_ > MaxStromBytes)
      throw Error(fmt("malformed PDF: stream decodes to more than %lld bytes", (long long)MaxStromBytes));
    if (*dok_ > MaxDokumentBytes)
      throw Error(fmt("malformed PDF: streams decode to more than %lld bytes", (long long)MaxDokumentBytes));
    return k;
  }

 private:
  std::unique_ptr<StreamReader> src_;
  int64_t* dok_;
  int64_t strom_ = 0;
};

// Every stream opened counts a little against the document's budget, so
// that endless openings of empty streams end too.
constexpr int64_t OeffnenKosten = 256;

}  // namespace

std::unique_ptr<StreamReader> fehlerLeser(std::string err) { return std::make_unique<FehlerLeser>(std::move(err)); }

std::unique_ptr<StreamReader> abschnittLeser(Source* f, int64_t start, int64_t laenge, int64_t dateiEnde) {
  // A negative length means up to the end of the file, and a longer one is cut there: start 900
  // and length 200 in a file of 1000 bytes give 900 to 1000. A start past the end gives an empty
  // section.
  int64_t ende = laenge < 0 ? dateiEnde : std::min(dateiEnde, start + laenge);
  if (start > ende) start = ende;
  return std::make_unique<AbschnittLeser>(f, start, ende);
}

std::unique_ptr<StreamReader> zlibLeser(std::unique_ptr<StreamReader> src) {
  return std::make_unique<ZlibLeser>(std::move(src));
}
std::unique_ptr<StreamReader> ascii85Leser(std::unique_ptr<StreamReader> src) {
  return std::make_unique<Ascii85Leser>(std::move(src));
}
std::unique_ptr<StreamReader> asciiHexLeser(std::unique_ptr<StreamReader> src) {
  return std::make_unique<AsciiHexLeser>(std::move(src));
}
std::unique_ptr<StreamReader> pngUpLeser(std::unique_ptr<StreamReader> src, size_t columns) {
  return std::make_unique<PngUpLeser>(std::move(src), columns);
}

std::unique_ptr<StreamReader> applyFilter(std::unique_ptr<StreamReader> src, const std::string& name,
                                          const Value& parm) {
  // Passed through unchanged, because newStreamReader deals with decryption before the first
  // filter.
  if (name == "Crypt") return src;
  if (name == "ASCII85Decode") return ascii85Leser(std::move(src));
  if (name == "ASCIIHexDecode") return asciiHexLeser(std::move(src));
  if (name == "FlateDecode") {
    auto z = zlibLeser(std::move(src));
    Value pred = parm.Key("Predictor");
    if (pred.IsNull()) return z;
    int64_t cols = parm.Key("Columns").Int64();
    // As an unsigned number a negative value becomes huge, so one comparison refuses both cases.
    // The limit matters because PngUpLeser allocates two rows of this width.
    if (uint64_t(cols) > 16777216ull) throw Error(fmt("invalid predictor Columns %lld", (long long)cols));
    if (pred.Int64() == 12) return pngUpLeser(std::move(z), size_t(cols));
    throw Error(fmt("unknown predictor %s", pred.String().c_str()));
  }
  throw Error("unknown filter " + name);
}

std::unique_ptr<StreamReader> newStreamReader(Reader* r, const Value& strom) {
  try {
    auto& in = r->intern();
    // Charged before anything else, so an opening that fails later still counts.
    in.dekodiert += OeffnenKosten;
    if (in.dekodiert > MaxDokumentBytes)
      throw Error(fmt("malformed PDF: streams decode to more than %lld bytes", (long long)MaxDokumentBytes));
    Value len = strom.Key("Length");
    int64_t laenge = 0;
    if (len.Kind() == KindInteger || len.Kind() == KindReal) laenge = len.Int64();
    std::unique_ptr<StreamReader> rd = abschnittLeser(in.f.get(), strom.object().StreamOffset, laenge, in.end);
    if (laenge == 0) rd = abschnittLeser(in.f.get(), 0, 0, 0);
    if (!in.key.empty()) {
      // Decryption sits directly on the file bytes, below the filters, because the encrypted form
      // is the already encoded data.
      StromChiffre c = streamCipher(r, strom);
      if (c.entschluesseln)
        rd = decryptStream(in.key, c.aes, in.encVersion, strom.object().PtrVal, std::move(rd));
    }
    Value filter = strom.Key("Filter");
    Value parms = strom.Key("DecodeParms");
    std::vector<std::string> namen;
    if (filter.Kind() == KindName) {
      namen.push_back(filter.Name());
    } else if (filter.Kind() == KindArray) {
      for (int i = 0; i < filter.Len(); ++i) namen.push_back(filter.Index(i).Name());
    }
    for (size_t i = 0; i < namen.size(); ++i) {
      // An array of parameters goes by the filter's position; a single dictionary is given to each
      // filter.
      Value p = parms.Kind() == KindArray ? parms.Index(int(i)) : parms;
      // Each filter wraps the one before it, so the first name works closest to the file:
      // [ASCII85Decode FlateDecode] undoes ASCII85 and then inflates.
      rd = applyFilter(std::move(rd), namen[i], p);
    }
    // The budget goes outermost and so counts only the final output, not the bytes between two
    // filters.
    return std::make_unique<BudgetLeser>(std::move(rd), &in.dekodiert);
  } catch (const std::exception& e) {
    return fehlerLeser(e.what());
  }
}

}  // namespace kh::pdfreader
