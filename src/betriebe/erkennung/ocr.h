#pragma once
// OCR with external programs: tesseract (text), pdftoppm (a PDF page as
// image) and ImageMagick (conversion and clean-up). Every program runs as a
// child process in a process group of its own under a deadline; at the
// deadline the whole group is killed. ImageMagick runs under a restrictive
// policy (memory, area, time, only the coders receipts need).
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kh::betriebe {

// The result of one child process.
struct ProgrammErgebnis {
  bool gestartet = false;
  bool fristAbgelaufen = false;
  int exitCode = -1;       // -1 when it ended by a signal
  std::string ausgabe;     // standard output (with standard error when joined)
  std::string fehler;      // standard error when not joined
  bool ok() const { return gestartet && !fristAbgelaufen && exitCode == 0; }
  // "exit status 1", "signal: killed", "frist abgelaufen", ...
  std::string fehlerText() const;
};

// Runs program (a path, or a name looked up on PATH) with the arguments;
// each output stream is kept up to 16 MiB. env: further "NAME=value".
ProgrammErgebnis programmAusfuehren(const std::string& programm, const std::vector<std::string>& args,
                                    std::chrono::steady_clock::time_point frist, bool ausgabenZusammen,
                                    const std::vector<std::string>& env = {});

// The program's path on PATH, "" when not found.
std::string programmSuchen(const std::string& name);
// The path names an existing entry that is no directory.
bool dateiDa(const std::string& path);

// The tesseract program and the language to pass ("deu", "eng" or ""),
// both empty when none answers "--list-langs" within 10 s. Cached for 600 s
// (with "deu") or 120 s, under one process-wide lock.
std::pair<std::string, std::string> tesseractFinden();
// tesseract's installation folder from the Windows registry; never found here.
std::string tesseractOrdnerAusRegistrierung();
// The ImageMagick program ("magick" or "convert" that names ImageMagick),
// looked up once per process; "" when there is none.
std::string imageMagick();
// The arguments that put ImageMagick under its limits, and the environment
// that points it at the restrictive policy written into folder.
std::vector<std::string> imageMagickGrenzen();
std::vector<std::string> imageMagickUmgebung(const std::string& folder);

// One of the two slots of the process-wide OCR gate, waiting at most the
// given time; throws "Texterkennung ist gerade ausgelastet – bitte gleich
// noch einmal versuchen". The slot is free again when the guard ends.
class OcrPlatz {
 public:
  OcrPlatz(OcrPlatz&& o) noexcept : frei_(o.frei_) { o.frei_ = false; }
  OcrPlatz(const OcrPlatz&) = delete;
  OcrPlatz& operator=(const OcrPlatz&) = delete;
  ~OcrPlatz();
  void freigeben();

 private:
  friend OcrPlatz ocrPlatz(std::chrono::milliseconds warten);
  OcrPlatz() = default;
  bool frei_ = true;
};
OcrPlatz ocrPlatz(std::chrono::milliseconds warten);

// A temporary folder below the system's temporary directory, removed with
// its content when the object ends. Throws the system's error.
class TempOrdner {
 public:
  explicit TempOrdner(const std::string& praefix);
  ~TempOrdner();
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  const std::string& pfad() const { return pfad_; }
  std::string datei(const std::string& name) const { return pfad_ + "/" + name; }

 private:
  std::string pfad_;
};

// The text of a receipt file: the PDF text layer when it has more than 20
// bytes, else OCR. Returns (text, source "pdf" or "ocr"); throws kh::Error.
std::pair<std::string, std::string> QuittungTextErkennen(const std::string& path);

// The text of an invoice PDF: its text layer when that has more than 20
// bytes, else OCR of the first three pages joined with page separators.
// `vollstaendig` is false when a later page failed and only the pages
// before it were read.
struct TextErgebnis {
  std::string text, quelle;
  bool vollstaendig = true;
};
TextErgebnis RechnungTextErkennen(const std::string& path);

// The ending from the last "." (dot included), unless a "/" or "\" follows it.
std::string filepathExt(const std::string& path);

}  // namespace kh::betriebe
