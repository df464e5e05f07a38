// Opening a document: header, the last "%%EOF" and "startxref", the
// cross-reference sections (tables and streams) with their "Prev" chain,
// and the password protocol of encrypted documents.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "pdfreader/intern.h"

namespace kh::pdfreader {

namespace {

// Owns the descriptor from construction on. Either close() or the destructor releases it, and -1
// marks it as closed so that it is not closed twice.
class DateiQuelle : public Source {
 public:
  explicit DateiQuelle(int fd) : fd_(fd) {}
  ~DateiQuelle() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Repeats pread until n bytes are there, so a count below n means the end of the file and not
  // merely a short read.
  size_t readAt(char* p, size_t n, int64_t off) override {
    size_t got = 0;
    while (got < n) {
      ssize_t k = ::pread(fd_, p + got, n - got, off + int64_t(got));
      if (k < 0) {
        if (errno == EINTR) continue;
        throw Error(std::string("read: ") + std::strerror(errno));
      }
      if (k == 0) break;
      got += size_t(k);
    }
    return got;
  }
  bool closable() const override { return true; }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpeicherQuelle : public Source {
 public:
  explicit SpeicherQuelle(std::string b) : b_(std::move(b)) {}
  // Cuts n at the end of the bytes: with 10 bytes held, a read of 8 at offset 6 returns 4. An
  // offset outside the bytes yields 0.
  size_t readAt(char* p, size_t n, int64_t off) override {
    if (off < 0 || size_t(off) >= b_.size()) return 0;
    size_t k = std::min(n, b_.size() - size_t(off));
    std::memcpy(p, b_.data() + off, k);
    return k;
  }

 private:
  std::string b_;
};

// Highest object number accepted, 2^23 - 1. It bounds the table's growth, so one entry with a huge
// number cannot force a huge allocation.
constexpr uint32_t MaxObjektnummer = 8388607;

// Makes tab[n] a valid slot: n = 5 on an empty table gives six default entries. The resize can
// move the elements, so take references into tab after this call.
void xrefIndex(std::vector<Xref>& tab, int64_t n) {
  if (n < 0 || n > int64_t(MaxObjektnummer))
    throw Error(fmt("object number %lld over the limit of %u", (long long)n, MaxObjektnummer));
  if (size_t(n) >= tab.size()) tab.resize(size_t(n) + 1);
}

std::string tokenText(const Object& o) { return objfmt(o); }

// The table sections from the current position up to "trailer".
void readXrefTableData(Buffer& b, std::vector<Xref>& tab) {
  // Each round reads one section: a start number, a count and that many entries of three tokens.
  // "3 2" covers objects 3 and 4. The keyword "trailer" is consumed, so the caller's next
  // readObject begins at the dictionary.
  for (;;) {
    Object t = b.readToken();
    if (t.Kind == KindKeyword && t.Text == "trailer") return;
    if (t.Kind != KindInteger) throw Error("malformed xref table: expected integer start");
    Object c = b.readToken();
    if (c.Kind != KindInteger) throw Error("malformed xref table: expected integer count");
    int64_t start = t.Int64Val, anzahl = c.Int64Val;
    for (int64_t i = 0; i < anzahl; ++i) {
      Object off = b.readToken(), gen = b.readToken(), art = b.readToken();
      if (off.Kind != KindInteger || gen.Kind != KindInteger || art.Kind != KindKeyword)
        throw Error("malformed xref table entry");
      if (art.Text != "f" && art.Text != "n")
        throw Error(fmt("malformed xref table entry: invalid type %s", quote(art.Text).c_str()));
      int64_t n = start + i;
      xrefIndex(tab, n);
      // The first nonzero offset for a number wins. The callers read the newest section first and
      // then go back along "Prev", so an older offset does not replace a newer one.
      if (art.Text == "n" && tab[size_t(n)].offset == 0) {
        tab[size_t(n)].ptr = {uint32_t(n), uint16_t(gen.Int64Val)};
        tab[size_t(n)].inStream = false;
        tab[size_t(n)].offset = off.Int64Val;
      }
    }
  }
}

// Big-endian: the bytes 01 F4 with w = 2 give 500. A width of 0 reads nothing and gives 0, and
// eight bytes are the most that fit.
uint64_t decodeInt(const unsigned char* p, int w) {
  uint64_t v = 0;
  for (int i = 0; i < w; ++i) v = v << 8 | p[i];
  return v;
}

// Adds the entries of one cross-reference stream without replacing slots already filled, so the
// newest stream has to come first. The size matters only without an Index, as the run 0 to size -
// 1; an Index of [0 3 10 2] covers 0 to 2 and 10 to 11.
void readXrefStreamData(Reader* r, const Object& strm, int64_t size, std::vector<Xref>& tab) {
  Value sv(r, strm.PtrVal, strm);
  Value index = sv.Key("Index");
  std::vector<std::pair<Object, Object>> paare;
  if (index.IsNull()) {
    paare.emplace_back(Object::integer(0), Object::integer(size));
  } else {
    if (index.Kind() != KindArray || index.Len() % 2 != 0)
      throw Error(fmt("invalid Index array %s", index.String().c_str()));
    const Array& a = *index.object().ArrayVal;
    for (size_t i = 0; i + 1 < a.size(); i += 2) paare.emplace_back(a[i], a[i + 1]);
  }
  Value w = sv.Key("W");
  if (w.Kind() != KindArray) throw Error("xref stream missing W array");
  std::vector<int> ws;
  int summe = 0;
  // At least three fields of 0 to 8 bytes are needed; further ones count towards the record length
  // but are not decoded. A sum of 0 is refused below, since such records would consume no input.
  bool gut = w.Len() >= 3;
  for (int i = 0; i < w.Len(); ++i) {
    Value e = w.Index(i);
    if (e.Kind() != KindInteger || e.Int64() < 0 || e.Int64() > 8) {
      gut = false;
      break;
    }
    ws.push_back(int(e.Int64()));
    summe += int(e.Int64());
  }
  if (!gut || summe <= 0) throw Error(fmt("invalid W array %s", w.String().c_str()));
  auto rd = sv.Reader();
  std::vector<unsigned char> rec(static_cast<size_t>(summe), 0);
  // Fills the whole record, since the reader may deliver it in pieces. Data ending before the
  // promised count is an error, not a shorter table.
  auto lies = [&] {
    size_t got = 0;
    while (got < rec.size()) {
      size_t k;
      try {
        k = rd->read(reinterpret_cast<char*>(rec.data()) + got, rec.size() - got);
      } catch (const std::exception& e) {
        throw Error(fmt("error reading xref stream: %s", e.what()));
      }
      if (k == 0) throw Error("error reading xref stream: unexpected EOF");
      got += k;
    }
  };
  int64_t gesamt = 0;
  for (auto& [s, c] : paare) {
    if (s.Kind != KindInteger || c.Kind != KindInteger)
      throw Error(fmt("malformed Index pair %s %s", objfmt(s).c_str(), objfmt(c).c_str()));
    int64_t start = s.Int64Val, anzahl = c.Int64Val;
    if (anzahl < 0 || gesamt + anzahl > int64_t(MaxObjektnummer) + 1)
      throw Error(fmt("xref stream lists more than %u objects", MaxObjektnummer + 1));
    gesamt += anzahl;
    for (int64_t i = 0; i < anzahl; ++i) {
      lies();
      const unsigned char* p = rec.data();
      uint64_t v1 = decodeInt(p, ws[0]);
      uint64_t v2 = decodeInt(p + ws[0], ws[1]);
      uint64_t v3 = decodeInt(p + ws[0] + ws[1], ws[2]);
      // A type field of width 0 means type 1. Without this line the 0 from decodeInt would make
      // the entry a free one.
      if (ws[0] == 0) v1 = 1;
      int64_t n = start + i;
      xrefIndex(tab, n);
      Xref& x = tab[size_t(n)];
      // The record has already been read at this point, so skipping a filled slot keeps the
      // following records aligned.
      if (!x.ptr.isZero()) continue;
      switch (v1) {
        case 0:
          // The generation 65535 keeps the pointer from being all zero, so the slot counts as
          // taken and an older stream does not bring the object back.
          x.ptr = {0, 65535};
          break;
        case 1:
          // With W = [1 2 1] the record 01 01 F4 00 lands here: file offset 500, generation 0.
          x.ptr = {uint32_t(n), uint16_t(v3)};
          x.offset = int64_t(v2);
          break;
        case 2:
          // The object lies inside object stream number v2, and offset holds its index there, not
          // a file position. Code using the table has to look at inStream first.
          x.ptr = {uint32_t(n), 0};
          x.inStream = true;
          x.stream = {uint32_t(v2), 0};
          x.offset = int64_t(v3);
          break;
        default:
          std::printf("invalid xref stream type %llu: %s\n", (unsigned long long)v1,
                      hexLower(std::string_view(reinterpret_cast<const char*>(p), rec.size())).c_str());
      }
    }
  }
}

// Follows "Prev" of a table trailer.
void tabellenKette(Reader* r, const Object& trailer, std::vector<Xref>& tab) {
  auto& in = r->intern();
  // Holds the offsets already read, starting with the newest table's own, so a "Prev" that leads
  // back to one of them ends in an error instead of an endless loop.
  std::set<int64_t> besucht;
  besucht.insert(r->XrefInformation.StartPos);
  Object t = trailer;
  for (;;) {
    auto p = t.DictVal->find("Prev");
    if (p == t.DictVal->end() || p->second.Kind == KindNull) return;
    if (p->second.Kind != KindInteger)
      throw Error(fmt("malformed PDF: xref Prev is not integer: %s", objfmt(p->second).c_str()));
    int64_t off = p->second.Int64Val;
    if (!besucht.insert(off).second)
      throw Error(fmt("malformed PDF: xref Prev loop detected: %lld", (long long)off));
    Dateiabschnitt q(in.f.get(), off, in.end);
    Buffer b(&q, off, 0);
    Object k = b.readToken();
    if (!(k.Kind == KindKeyword && k.Text == "xref")) throw Error("malformed PDF: xref Prev does not point to xref");
    try {
      readXrefTableData(b, tab);
    } catch (const Abbruch&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(fmt("malformed PDF: %s", e.what()));
    }
    Object d = b.readObject();
    if (d.Kind != KindDict) throw Error("malformed PDF: xref Prev table not followed by trailer dictionary");
    // An older trailer only supplies the next "Prev"; the document keeps the newest trailer, which
    // readXrefTable stores.
    t = d;
  }
}

// Expects b just behind the keyword "xref". Table and trailer reach the Reader only at the end,
// once the whole chain and the Size have been accepted.
void readXrefTable(Reader* r, Buffer& b) {
  auto& in = r->intern();
  auto& xi = r->XrefInformation;
  std::vector<Xref> tab;
  try {
    readXrefTableData(b, tab);
  } catch (const Abbruch&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(fmt("malformed PDF: %s", e.what()));
  }
  // Must be taken before readObject moves on. The 7 is the length of "trailer": with 100 bytes
  // consumed, Length is 93 and EndPos is StartPos + 92, so EndPos names the last byte, not the one
  // after it.
  int64_t verbraucht = b.realPos;
  xi.EndPos = xi.StartPos + verbraucht - 8;
  xi.Length = verbraucht - 7;
  Object trailer = b.readObject();
  if (trailer.Kind != KindDict) throw Error("malformed PDF: xref table not followed by trailer dictionary");
  int64_t nachTrailer = b.realPos;
  tabellenKette(r, trailer, tab);
  auto s = trailer.DictVal->find("Size");
  if (s == trailer.DictVal->end() || s->second.Kind != KindInteger)
    throw Error("malformed PDF: trailer missing /Size entry");
  if (s->second.Int64Val < 0) throw Error("malformed PDF: negative trailer Size");
  // Cutting after the chain also drops surplus entries of older sections: 12 slots with Size 10
  // leave 0 to 9. A larger Size adds no slots.
  if (int64_t(tab.size()) > s->second.Int64Val) tab.resize(size_t(s->second.Int64Val));
  xi.Type = "table";
  xi.ItemCount = int64_t(tab.size());
  xi.IncludingTrailerEndPos = xi.StartPos + nachTrailer;
  xi.IncludingTrailerLength = nachTrailer + 1;
  in.xref = std::move(tab);
  in.trailer = trailer;
  in.trailerptr = {};
}

void readXrefStream(Reader* r, Buffer& b) {
  auto& in = r->intern();
  auto& xi = r->XrefInformation;
  Object s = b.readObject();
  if (s.Kind != KindStream) throw Error(fmt("malformed PDF: cross-reference table not found: %s", objfmt(s).c_str()));
  auto typ = [](const Object& o) {
    auto t = o.DictVal->find("Type");
    return t != o.DictVal->end() && t->second.Kind == KindName && t->second.Text == "XRef";
  };
  if (!typ(s)) throw Error("malformed PDF: xref stream does not have type XRef");
  auto sz = s.DictVal->find("Size");
  if (sz == s.DictVal->end() || sz->second.Kind != KindInteger) throw Error("malformed PDF: xref stream missing Size");
  int64_t size = sz->second.Int64Val;
  if (size < 0) throw Error("malformed PDF: negative xref stream Size");
  std::vector<Xref> tab;
  // Size is only the file's claim, so at most 4096 slots are reserved ahead; the table grows
  // further as records really arrive.
  tab.reserve(size_t(std::min<int64_t>(size, 4096)));
  try {
    readXrefStreamData(r, s, size, tab);
  } catch (const Abbruch&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(fmt("malformed PDF: %s", e.what()));
  }
  std::set<int64_t> besucht;
  besucht.insert(xi.StartPos);
  Object t = s;
  for (;;) {
    auto p = t.DictVal->find("Prev");
    if (p == t.DictVal->end() || p->second.Kind == KindNull) break;
    if (p->second.Kind != KindInteger)
      throw Error(fmt("malformed PDF: xref Prev is not integer: %s", objfmt(p->second).c_str()));
    int64_t off = p->second.Int64Val;
    if (!besucht.insert(off).second)
      throw Error(fmt("malformed PDF: xref Prev loop detected: %lld", (long long)off));
    Dateiabschnitt q(in.f.get(), off, in.end);
    Buffer b2(&q, off, 0);
    Object ps = b2.readObject();
    if (ps.Kind != KindStream) throw Error(fmt("malformed PDF: xref prev stream not found: %s", objfmt(ps).c_str()));
    if (!typ(ps)) throw Error("malformed PDF: xref prev stream does not have type XRef");
    auto psz = ps.DictVal->find("Size");
    int64_t psize = 0;
    if (psz != ps.DictVal->end()) {
      if (psz->second.Kind == KindInteger) psize = psz->second.Int64Val;
      if (psz->second.Kind == KindReal) psize = int64_t(psz->second.Float64Val);
    }
    // The newest Size is the upper limit for the whole chain. A missing Size counts as 0 here,
    // which yields no entries unless the older stream has an Index.
    if (psize > size) throw Error("malformed PDF: xref prev stream larger than last stream");
    try {
      readXrefStreamData(r, ps, psize, tab);
    } catch (const Abbruch&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(fmt("malformed PDF: reading xref prev stream: %s", e.what()));
    }
    t = ps;
  }
  xi.Type = "stream";
  xi.ItemCount = std::max<int64_t>(size, int64_t(tab.size()));
  in.xref = std::move(tab);
  // The stream's own dictionary serves as the trailer, so unlike with a table there is an object
  // pointer to keep with it.
  in.trailer = s;
  in.trailerptr = s.PtrVal;
}

void readXref(Reader* r) {
  auto& in = r->intern();
  int64_t start = r->XrefInformation.StartPos;
  Dateiabschnitt q(in.f.get(), start, in.end);
  Buffer b(&q, start, 0);
  Object t = b.readToken();
  if (t.Kind == KindKeyword && t.Text == "xref") {
    readXrefTable(r, b);
    return;
  }
  if (t.Kind == KindInteger) {
    // The integer is the object number that opens "12 0 obj", so it goes back for readObject to
    // see the whole object.
    b.unreadToken(std::move(t));
    readXrefStream(r, b);
    return;
  }
  throw Error(fmt("malformed PDF: cross-reference table not found: %s", tokenText(t).c_str()));
}

// Offset just after the last "%%EOF".
int64_t findEOF(Source* f, int64_t end) {
  constexpr int64_t Blk = 65536;
  std::string buf;
  for (int64_t hi = end; hi > 0; hi -= Blk) {
    int64_t lo = std::max<int64_t>(0, hi - Blk);
    // Each block reaches 4 bytes into the one after it, so a five-byte marker split across the
    // border is still found. With end = 100000 the second block is 0 to 34468, which holds a
    // marker starting at 34462.
    int64_t bis = std::min(end, hi + 4);
    buf.resize(size_t(bis - lo));
    size_t n = f->readAt(buf.data(), buf.size(), lo);
    buf.resize(n);
    size_t p = buf.rfind("%%EOF");
    if (p != std::string::npos) return lo + int64_t(p) + 5;
  }
  return -1;
}

// The last line "startxref" in buf: preceded by CR or LF and followed by CR or LF.
int64_t findLastLine(const std::string& buf) {
  const std::string s = "startxref";
  size_t bis = buf.size();
  for (;;) {
    size_t i = buf.rfind(s, bis);
    if (i == std::string::npos || i == 0) return -1;
    if (i + s.size() >= buf.size()) return -1;
    char vor = buf[i - 1], nach = buf[i + s.size()];
    // Line breaks on both sides rule out hits inside longer words; the search then goes on to the
    // left of such a hit. "\nstartxref\n" gives 1.
    if ((vor == '\r' || vor == '\n') && (nach == '\r' || nach == '\n')) return int64_t(i);
    if (i == 0) return -1;
    bis = i - 1;
  }
}

}  // namespace

std::shared_ptr<Source> FileSource(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("open " + path + ": " + std::strerror(errno));
  return std::make_shared<DateiQuelle>(fd);
}

std::shared_ptr<Source> MemorySource(std::string bytes) { return std::make_shared<SpeicherQuelle>(std::move(bytes)); }

Reader::Reader() : in_(std::make_unique<Intern>()) {}
// Defined here because the unique_ptr needs the complete type Intern to delete it.
Reader::~Reader() = default;

Value Reader::Trailer() { return Value(this, in_->trailerptr, in_->trailer); }
const std::vector<Xref>& Reader::Xref() const { return in_->xref; }
void Reader::Close() {
  // The source is shared, so closing it affects every other holder too. Sources that do not report
  // themselves closable are left alone.
  if (in_->f && in_->f->closable()) in_->f->close();
}

std::unique_ptr<Reader> NewReader(std::shared_ptr<Source> f, int64_t size) {
  return NewReaderEncrypted(std::move(f), size, nullptr);
}

// The order is fixed: the end of the file leads to the cross-reference data, that to the trailer,
// and the trailer to Encrypt. Failures derived from std::exception leave as Error; a null pw means
// that a refused password is final.
std::unique_ptr<Reader> NewReaderEncrypted(std::shared_ptr<Source> f, int64_t size, std::function<std::string()> pw) {
  try {
    char kopf[10] = {};
    size_t n = f->readAt(kopf, sizeof kopf, 0);
    std::string_view k(kopf, n);
    bool gut = n >= 8 && ((k.substr(0, 7) == "%PDF-1." && kopf[7] >= '0' && kopf[7] <= '7') ||
                          (k.substr(0, 8) == "%PDF-2.0"));
    if (!gut) throw Error("keine PDF-Datei: der Dateikopf „%PDF-“ fehlt");
    int64_t eof = findEOF(f.get(), size);
    if (eof < 0) throw Error("keine PDF-Datei: das Dateiende „%%EOF“ fehlt (unvollständig übertragen?)");
    // Only the 200 bytes up to the last "%%EOF" are searched, so bytes after the marker do not
    // matter. With eof = 1000 and a hit at 180, the keyword stands at 980.
    int64_t vonPos = std::max<int64_t>(0, eof - 200);
    std::string letzte(size_t(eof - vonPos), '\0');
    letzte.resize(f->readAt(letzte.data(), letzte.size(), vonPos));
    int64_t i = findLastLine(letzte);
    if (i < 0) throw Error("beschädigte PDF-Datei: der Verweis „startxref“ am Dateiende fehlt");

    std::unique_ptr<Reader> r(new Reader());
    auto& in = r->intern();
    in.f = f;
    in.end = size;
    r->PDFVersion = std::string(k.substr(5, 3));
    auto& xi = r->XrefInformation;
    xi.PositionStartPos = vonPos + i;
    {
      Dateiabschnitt q(f.get(), xi.PositionStartPos, size);
      Buffer b(&q, xi.PositionStartPos, 0);
      b.allowEOF = true;
      Object t = b.readToken();
      if (!(t.Kind == KindKeyword && t.Text == "startxref")) throw Error("malformed PDF file: missing startxref");
      Object zahl = b.readToken();
      if (zahl.Kind != KindInteger) throw Error("malformed PDF file: startxref not followed by integer");
      xi.PositionLength = b.realPos + 1;
      xi.PositionEndPos = xi.PositionStartPos + xi.PositionLength;
      xi.StartPos = zahl.Int64Val;
    }
    readXref(r.get());
    auto enc = in.trailer.DictVal->find("Encrypt");
    if (enc != in.trailer.DictVal->end() && enc->second.Kind != KindNull) {
      try {
        initEncrypt(r.get(), "");
      } catch (const Error& e) {
        std::string erst = e.what();
        // Only this exact text leads to asking pw, so the wording has to stay the same as the one
        // initEncrypt throws.
        if (!pw || erst != "encrypted PDF: invalid password") throw;
        for (;;) {
          std::string p = pw();
          // An empty answer from pw means giving up and reports the first error; a wrong password
          // just asks again, without a limit on attempts.
          if (p.empty()) throw Error(erst);
          try {
            initEncrypt(r.get(), p);
            break;
          } catch (const Error& e2) {
            if (std::string(e2.what()) != "encrypted PDF: invalid password") throw;
          }
        }
      }
    }
    return r;
  } catch (const Abbruch& a) {
    throw Error(a.what());
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(fmt("malformed PDF: %s", e.what()));
  }
}

}  // namespace kh::pdfreader
