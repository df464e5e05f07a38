#pragma once
// The PDF object reader: opens a PDF file (cross-reference tables and
// streams, incremental updates, object streams, the standard security
// handler with RC4 and AES), resolves its objects and decodes their streams
// (Flate with the PNG "Up" predictor, ASCIIHex, ASCII85, Crypt). On top of
// the objects: pages, fonts, a small PostScript-like interpreter over
// content and CMap streams, the positioned text of a page and the outline.
//
// Everything that comes from the file is untrusted: nesting, loops and
// decoded sizes are bounded. Messages are English, with the prefixes
// "malformed PDF", "unsupported PDF" and "encrypted PDF: invalid password".
// Opening fails with kh::Error; once open, a broken object is a Value that
// carries an error and behaves as null.
//
// One Reader is used by one thread at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kh::pdfreader {

enum Kind : int64_t {
  KindNull = 0,
  KindBool = 1,
  KindInteger = 2,
  KindReal = 3,
  KindString = 4,
  KindName = 5,
  KindDict = 6,
  KindArray = 7,
  KindStream = 8,
  KindReference = 9,
  KindKeyword = 10,
};

// Number and generation of an indirect object.
struct Ptr {
  uint32_t id = 0;
  uint16_t gen = 0;
  uint32_t GetID() const { return id; }
  uint16_t GetGen() const { return gen; }
  bool operator==(const Ptr&) const = default;
  bool isZero() const { return id == 0 && gen == 0; }
};
using objptr = Ptr;

struct Object;
// Keys compare bytewise (std::char_traits<char> compares as unsigned char),
// so iteration is in ascending byte order.
using Dict = std::map<std::string, Object, std::less<>>;
using Array = std::vector<Object>;

// One parsed PDF object; only the fields of its kind are set.
struct Object {
  pdfreader::Kind Kind = KindNull;
  bool BoolVal = false;
  int64_t Int64Val = 0;
  double Float64Val = 0;
  // String bytes, name (without slash) or keyword text.
  std::string Text;
  std::shared_ptr<const Array> ArrayVal;
  std::shared_ptr<const Dict> DictVal;
  // The target of a reference; for an object read from a definition
  // "n g obj ... endobj" the definition's number and generation.
  objptr PtrVal;
  // Stream: position of the first data byte in the source parsed.
  int64_t StreamOffset = 0;

  static Object null() { return Object{}; }
  static Object boolean(bool b);
  static Object integer(int64_t i);
  static Object real(double f);
  static Object string(std::string s);
  static Object name(std::string s);
  static Object keyword(std::string s);
  static Object array(Array a);
  static Object dict(Dict d);
  static Object reference(objptr p);
};

// The object in PDF syntax (dictionaries sorted by key, strings and names
// unescaped, streams as "<<...>>@offset").
std::string objfmt(const Object& o);

class Reader;
class StreamReader;

// An object bound to the document it came from. The zero Value is null.
class Value {
 public:
  Value() = default;
  Value(pdfreader::Reader* r, objptr p, Object o) : r_(r), ptr_(p), obj_(std::move(o)) {}
  static Value fehler(pdfreader::Reader* r, std::string msg);

  // The stored error; nullptr when there is none.
  const std::string* Err() const { return err_.get(); }
  pdfreader::Kind Kind() const { return err_ ? KindNull : obj_.Kind; }
  bool IsNull() const { return Kind() == KindNull; }
  bool Bool() const { return Kind() == KindBool && obj_.BoolVal; }
  int64_t Int64() const;
  double Float64() const;
  // The string's bytes unchanged; empty for other kinds.
  std::string RawString() const;
  // The object as PDF text; empty for an error.
  std::string String() const;
  // The string decoded to UTF-8 (UTF-16BE with a byte-order mark, else
  // PDFDocEncoding where every byte is defined, else the bytes).
  std::string Text() const;
  std::string Name() const;
  int Len() const;
  Value Index(int i) const;
  std::vector<std::string> Keys() const;
  Value Key(std::string_view k) const;
  Ptr GetPtr() const { return ptr_; }
  Value Header() const;
  // The decoded data of a stream, read as it is asked for.
  std::unique_ptr<StreamReader> Reader() const;
  // All decoded bytes of a stream (up to a read error); empty otherwise.
  std::string Data() const;

  const Object& object() const { return obj_; }
  pdfreader::Reader* reader() const { return r_; }

 private:
  pdfreader::Reader* r_ = nullptr;
  objptr ptr_;
  Object obj_;
  std::shared_ptr<const std::string> err_;
};

// A sequential reader of decoded stream data. read returns 0 at the end of
// the data and throws kh::Error on damaged data (after delivering what came
// before it).
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  virtual size_t read(char* p, size_t n) = 0;
  virtual void close() {}
};

// A source read at absolute offsets.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes at off; fewer only at the end. Throws kh::Error on
  // a read failure.
  virtual size_t readAt(char* p, size_t n, int64_t off) = 0;
  // Whether the source can be closed, and closing it.
  virtual bool closable() const { return false; }
  virtual void close() {}
};
// The file at path (throws kh::Error with the system's message); bytes in memory.
std::shared_ptr<Source> FileSource(const std::string& path);
std::shared_ptr<Source> MemorySource(std::string bytes);

// Where the cross-reference data lie in the file (absolute offsets).
struct ReaderXrefInformation {
  int64_t PositionStartPos = 0;
  int64_t PositionLength = 0;
  int64_t PositionEndPos = 0;
  int64_t StartPos = 0;
  int64_t EndPos = 0;
  int64_t Length = 0;
  std::string Type;
  int64_t ItemCount = 0;
  int64_t IncludingTrailerEndPos = 0;
  int64_t IncludingTrailerLength = 0;

  // Ten lines to the standard log.
  void PrintDebug() const;
};

// One cross-reference entry.
struct Xref {
  objptr ptr;
  bool inStream = false;
  objptr stream;
  int64_t offset = 0;
  Ptr GetPtr() const { return ptr; }
  Ptr Stream() const { return stream; }
};

struct Point {
  double X = 0, Y = 0;
};
struct Rect {
  Point Min, Max;
};
// One shown character of Page::Content.
struct Text {
  std::string Font;
  double FontSize = 0, X = 0, Y = 0, W = 0;
  std::string S;
};
struct Content {
  std::vector<pdfreader::Text> Text;
  std::vector<pdfreader::Rect> Rect;
};
struct Outline {
  std::string Title;
  std::vector<pdfreader::Outline> Child;
};

// Turns the bytes of a PDF string into UTF-8.
class TextEncoding {
 public:
  virtual ~TextEncoding() = default;
  virtual std::string Decode(std::string_view raw) const = 0;
};

class Font {
 public:
  Font() = default;
  explicit Font(Value v) : V(std::move(v)) {}
  std::string BaseFont() const;
  int64_t FirstChar() const;
  int64_t LastChar() const;
  std::vector<double> Widths() const;
  double Width(int code) const;
  std::shared_ptr<const TextEncoding> Encoder() const;
  Value V;
};

class Page {
 public:
  Page() = default;
  explicit Page(Value v) : V(std::move(v)) {}
  // The entry of the page or of its nearest ancestor; null when none has
  // it. A Parent chain that loops or runs deeper than 64 aborts the read
  // ("malformed PDF: ...").
  Value findInherited(std::string_view key) const;
  Value Resources() const;
  std::vector<std::string> Fonts() const;
  pdfreader::Font Font(std::string_view name) const;
  // The positioned characters and rectangles of the page's one content
  // stream; empty on any failure.
  pdfreader::Content Content() const;
  Value V;
};

// The operand stack of Interpret.
class Stack {
 public:
  int Len() const { return int(stk_.size()); }
  void Push(Value v) { stk_.push_back(std::move(v)); }
  Value Pop();

 private:
  std::vector<Value> stk_;
};

// Runs the content or CMap stream v, calling do_ for every operator that
// is not one of the interpreter's own. Failures abort with kh::Error.
void Interpret(const Value& v, const std::function<void(Stack&, const std::string&)>& do_);

// One open document. Not safe for concurrent use.
class Reader {
 public:
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Value Trailer();
  const std::vector<pdfreader::Xref>& Xref() const;
  // Closes the source when it can be closed.
  void Close();
  // The object with that number; throws "object ID %d out of range" or
  // "object ID %d is not in use".
  Value GetObject(uint32_t id);

  int NumPage();
  // Page n (from 1); an empty Page when there is none. A page tree that
  // loops or runs deeper than 64 aborts the read with "malformed PDF: ...".
  pdfreader::Page Page(int n);
  pdfreader::Outline Outline();

  bool IsEncrypted() const;
  bool EncryptsMetadata() const;
  // Encrypts the bytes of a string or stream of a new object.
  std::string Encrypt(uint32_t id, uint16_t gen, std::string_view plain);

  ReaderXrefInformation XrefInformation;
  std::string PDFVersion;

  struct Intern;
  Intern& intern() { return *in_; }

 private:
  friend std::unique_ptr<Reader> NewReaderEncrypted(std::shared_ptr<Source>, int64_t,
                                                    std::function<std::string()>);
  Reader();
  std::unique_ptr<Intern> in_;
};

// Opens the document. pw, when given, is asked for a password each time
// the previous one failed; an empty answer gives up. Throws kh::Error.
std::unique_ptr<Reader> NewReaderEncrypted(std::shared_ptr<Source> f, int64_t size,
                                           std::function<std::string()> pw);
std::unique_ptr<Reader> NewReader(std::shared_ptr<Source> f, int64_t size);

// Bounds on the work one document may cause.
inline constexpr int64_t MaxStromBytes = 64ll << 20;    // decoded bytes of one stream
inline constexpr int64_t MaxDokumentBytes = 256ll << 20;  // decoded bytes of all streams of a document

// Text helpers.
std::string utf16Decode(std::string_view b);
bool isUTF16(std::string_view b);
bool isPDFDocEncoded(std::string_view b);
std::string pdfDocDecode(std::string_view b);
// The PDFDocEncoding table (U+FFFD for undefined bytes).
const uint32_t* pdfDocEncodingTabelle();
// The code point of a glyph name of the Adobe Glyph List, 0 when unknown.
uint32_t glyphNameRune(std::string_view name);

}  // namespace kh::pdfreader
