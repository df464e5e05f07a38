#pragma once
// The inside of the PDF object reader, shared by its files.
#include <array>
#include <cstdarg>
#include <set>
#include <unordered_map>

#include "common/strings.h"
#include "pdfreader/pdfreader.h"

namespace kh::pdfreader {

// A malformed construct aborts the current read; the operation that
// started it (opening, resolving, a content callback's caller) catches it.
class Abbruch : public Error {
 public:
  using Error::Error;
};

// printf-style text.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void abbrechen(std::string msg);

// Where a buffer reads from: a section of the file, or decoded stream data.
class Lesequelle {
 public:
  virtual ~Lesequelle() = default;
  // Up to n bytes; 0 at the end; throws kh::Error on a failure.
  virtual size_t read(char* p, size_t n) = 0;
};

// The file from a start offset to the end, read with positioned reads.
class Dateiabschnitt : public Lesequelle {
 public:
  Dateiabschnitt(Source* f, int64_t start, int64_t ende) : f_(f), pos_(start), ende_(ende) {}
  size_t read(char* p, size_t n) override;

 private:
  Source* f_;
  int64_t pos_, ende_;
};

// A stream reader as a buffer source.
class StromQuelle : public Lesequelle {
 public:
  explicit StromQuelle(StreamReader* s) : s_(s) {}
  size_t read(char* p, size_t n) override { return s_->read(p, n); }

 private:
  StreamReader* s_;
};

// The tokenizer and object parser over one source.
class Buffer {
 public:
  static constexpr size_t Block = 4096;
  Buffer(Lesequelle* src, int64_t offset, int encVersion);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  Object readToken();
  void unreadToken(Object t) { unread.push_back(std::move(t)); }
  Object readObject();
  int readByte();
  void unreadByte();
  bool reload();
  int64_t readOffset() const { return offset + int64_t(pos) - int64_t(len); }
  // Moves forward to the source position p (never back); false when the
  // data end before it.
  bool vorZu(int64_t p);

  Lesequelle* src;
  char* buf;
  size_t len = 0;
  size_t pos = 0;
  int64_t realPos = 0;
  int64_t offset = 0;
  std::string tmp;
  std::vector<Object> unread;
  bool allowEOF = false;
  bool allowObjptr = true;
  bool allowStream = true;
  bool eof = false;
  std::string key;
  bool useAES = false;
  int encVersion = 0;
  objptr objptr_;
  int depth = 0;

 private:
  Object readHexString();
  Object readLiteralString();
  Object readName();
  Object readKeyword();
  Object readArray();
  Object readDict();
  bool tryReadIndirect(Object& out);
  Object definitionLesen(uint32_t n, uint16_t g);
  Object decrypt(Object o);
};

bool isSpace(int c);
bool isDelim(int c);
int unhex(int c);

// Decoded object stream, kept once per reader.
struct ObjStmDaten {
  std::string daten;
  int64_t first = 0;
  std::vector<std::pair<uint32_t, int64_t>> paare;  // number, offset
  std::string fehler;
};

struct Reader::Intern {
  std::shared_ptr<Source> f;
  int64_t end = 0;
  std::vector<pdfreader::Xref> xref;
  Object trailer;
  objptr trailerptr;
  // Encryption.
  std::string key;
  bool useAES = false;
  int encVersion = 0;
  bool plainMetadata = false;
  std::optional<std::map<std::string, std::string>> cryptFilters;
  // Object cache and object-stream guard.
  std::unordered_map<uint32_t, Value> objCache;
  std::vector<objptr> objStms;
  int objStmLoops = 0;
  bool objStmFailed = false;
  std::unordered_map<uint32_t, std::shared_ptr<ObjStmDaten>> objStmDaten;
  // Decoded bytes of all streams so far (the document's budget).
  int64_t dekodiert = 0;
};

// Resolution (objects.cpp).
Value resolve(Reader* r, objptr parent, const Object& x);

// Streams (filters.cpp).
std::unique_ptr<StreamReader> newStreamReader(Reader* r, const Value& strom);
std::unique_ptr<StreamReader> fehlerLeser(std::string err);
std::unique_ptr<StreamReader> applyFilter(std::unique_ptr<StreamReader> src, const std::string& name, const Value& parm);
std::unique_ptr<StreamReader> zlibLeser(std::unique_ptr<StreamReader> src);
std::unique_ptr<StreamReader> ascii85Leser(std::unique_ptr<StreamReader> src);
std::unique_ptr<StreamReader> asciiHexLeser(std::unique_ptr<StreamReader> src);
std::unique_ptr<StreamReader> pngUpLeser(std::unique_ptr<StreamReader> src, size_t columns);
// The bytes of a file range, read as asked.
std::unique_ptr<StreamReader> abschnittLeser(Source* f, int64_t start, int64_t laenge, int64_t dateiEnde);

// Security handler (security.cpp).
void initEncrypt(Reader* r, const std::string& password);
std::string decryptString(const std::string& key, bool useAES, int encVersion, objptr p, const std::string& s);
std::string cryptKey(const std::string& key, bool useAES, objptr p);
struct StromChiffre {
  bool entschluesseln = false;
  bool aes = false;
};
StromChiffre streamCipher(Reader* r, const Value& strom);
std::unique_ptr<StreamReader> decryptStream(const std::string& key, bool useAES, int encVersion, objptr p,
                                            std::unique_ptr<StreamReader> rd);
std::string rc4(std::string_view key, std::string_view data);

// Document opening helpers (document.cpp).
Object objektLesen(Reader* r, int64_t offset, bool mitSchluessel);

// The PDF signing, and the messages, want objects' number and generation as "{12 0}".
inline std::string ptrText(objptr p) { return fmt("{%u %u}", p.id, unsigned(p.gen)); }

}  // namespace kh::pdfreader
