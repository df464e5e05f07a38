// External programs for OCR: lookup, deadlines, the OCR gate and the text
// recognition of receipts.
#include "betriebe/erkennung/ocr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "betriebe/erkennung/pdftext.h"
#include "bilder/bilder.h"
#include "common/tempdatei.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

// Runs outside programs under a deadline and uses them to turn receipts and invoices into text.
// Both recognition entry points first try the PDF's own text layer and go on to tesseract only
// when that gives too little. For OCR they look up the tools, take one of the process-wide places,
// open a temporary folder and start each program through one shared runner with a single deadline
// for the whole chain. The place and the folder are held by local objects, so an exception on any
// step gives both back.
extern char** environ;

namespace kh::betriebe {

namespace {

// Limit for each captured stream, 16 MiB. What a program writes beyond it is still read but
// dropped, because a pipe nobody empties would block the program until its deadline.
constexpr size_t MaxAusgabe = 16u << 20;

// ImageMagick may read and write only the kinds of pictures receipts come
// in, within these limits.
const char* const MagickPolicy = R"(<policymap>
  <policy domain="resource" name="memory" value="256MiB"/>
  <policy domain="resource" name="map" value="512MiB"/>
  <policy domain="resource" name="width" value="16KP"/>
  <policy domain="resource" name="height" value="16KP"/>
  <policy domain="resource" name="area" value="64MP"/>
  <policy domain="resource" name="disk" value="1GiB"/>
  <policy domain="resource" name="time" value="120"/>
  <policy domain="resource" name="thread" value="2"/>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="filter" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read|write" pattern="{PNG,JPEG,JPG,GIF,WEBP,HEIC,HEIF,AVIF,TIFF,TIF,BMP,PNM,PGM,PPM}"/>
</policymap>
)";

// Adds O_NONBLOCK to the flags already set. The read loop relies on it: after an interrupted poll
// the event bits may be stale, and a blocking read would then hang past the deadline.
void nichtBlockieren(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The cases are tested in the order in which they rule each other out: a program that never
// started has no exit code, and one ended at its deadline would otherwise be reported as killed by
// a signal. A negative exitCode stands for any end other than a normal exit.
std::string ProgrammErgebnis::fehlerText() const {
  if (!gestartet) return fehler.empty() ? "Programm konnte nicht gestartet werden" : fehler;
  if (fristAbgelaufen) return "Zeitlimit überschritten, Programm beendet";
  if (exitCode < 0) return "signal: killed";
  return "exit status " + std::to_string(exitCode);
}

// A name with a slash is tested as it stands and PATH is not consulted. Otherwise the first match
// in PATH order wins, and an empty result means not found.
std::string programmSuchen(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* p = std::getenv("PATH");
  if (!p) return "";
  for (const auto& dir : split(p, ':')) {
    // An empty PATH entry means the current directory, by Unix convention.
    std::string kand = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st{};
    // The test for a regular file is needed because directories usually carry the execute bit as
    // well and would pass access alone.
    if (::stat(kand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(kand.c_str(), X_OK) == 0) return kand;
  }
  return "";
}

// True for anything that exists and is no directory; symbolic links are followed, and the right to
// execute is not tested.
bool dateiDa(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Starts the program without a shell, so arguments need no quoting, and collects its output until
// it ends or frist passes. frist is a point in time, not a duration, so that several calls can
// share one. With zusammen both output streams land in ausgabe in the order written and fehler
// stays empty. It throws when a pipe cannot be created; a failed start comes back as a result with
// gestartet false and the reason in fehler.
ProgrammErgebnis programmAusfuehren(const std::string& programm, const std::vector<std::string>& args,
                                    std::chrono::steady_clock::time_point frist, bool zusammen,
                                    const std::vector<std::string>& env) {
  ProgrammErgebnis e;
  int aus[2], err[2];
  if (pipe2(aus, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(aus[0]);
    close(aus[1]);
    throw Error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is /dev/null, so a program that tries to read gets end of file at once instead
  // of waiting.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 lose the close-on-exec flag while the original pipe ends keep it, so
  // the child is left with just these two.
  posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
  posix_spawn_file_actions_adddup2(&fa, zusammen ? aus[1] : err[1], 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // A process group of its own, so that a deadline ends its children too.
  posix_spawnattr_setpgroup(&at, 0);
  sigset_t standard;
  sigemptyset(&standard);
  // An ignored SIGPIPE would be inherited through exec; the child gets the default action back
  // whatever this process has set.
  sigaddset(&standard, SIGPIPE);
  posix_spawnattr_setsigdefault(&at, &standard);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> umgebung;
  for (char** p = environ; p && *p; ++p) umgebung.emplace_back(*p);
  for (const auto& x : env) umgebung.push_back(x);
  // The pointers lead into the strings of umgebung, so that vector must be complete before they
  // are collected: a later push_back could move the strings. The same holds for argv0 and av.
  std::vector<char*> ev;
  for (auto& x : umgebung) ev.push_back(x.data());
  ev.push_back(nullptr);
  std::vector<std::string> argv0{programm};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> av;
  for (auto& x : argv0) av.push_back(x.data());
  av.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, programm.c_str(), &fa, &at, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // The parent must give up its write ends before reading, or read would never report end of file
  // and each run would last until the deadline.
  close(aus[1]);
  close(err[1]);
  if (rc != 0) {
    close(aus[0]);
    close(err[0]);
    e.fehler = "exec: " + quote(programm) + ": " + std::strerror(rc);
    return e;
  }
  e.gestartet = true;
  nichtBlockieren(aus[0]);
  nichtBlockieren(err[0]);
  pollfd fds[2] = {{aus[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Counts the pipes not yet at end of file. With zusammen the error pipe ends right away, since
  // the child keeps no copy of it after exec.
  int offen = 2;
  char buf[65536];
  while (offen > 0) {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - std::chrono::steady_clock::now());
    if (rest.count() <= 0) {
      e.fristAbgelaufen = true;
      // The negative number addresses the whole process group, which carries the child's pid
      // because of the setpgroup attribute above.
      kill(-pid, SIGKILL);
      break;
    }
    // Waits at most a second at a time, which also keeps the value within int; the remaining time
    // is worked out anew on each round.
    int n = poll(fds, 2, int(std::min<long long>(rest.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        std::string& ziel = i == 0 ? e.ausgabe : e.fehler;
        // The last block is cut to fit: with 100 bytes left below the limit and 65,536 read, 100
        // are appended.
        if (ziel.size() < MaxAusgabe) ziel.append(buf, size_t(std::min<ssize_t>(k, ssize_t(MaxAusgabe - ziel.size()))));
      } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the slot can stay in the array, and the clean-up
        // after the loop does not close it twice.
        fds[i].fd = -1;
        --offen;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // Closed pipes do not prove that the program has ended, since it may close its output and run
  // on. It is therefore polled every 2 ms up to the same deadline, then killed and reaped so that
  // no zombie stays behind.
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= frist) {
      e.fristAbgelaufen = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  if (e.fristAbgelaufen) kill(-pid, SIGKILL);
  e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
}

// ---- tesseract, ImageMagick ----

std::string tesseractOrdnerAusRegistrierung() { return ""; }

// Returns path and language, both empty when no usable tesseract was found. The lock is held
// during the search too, so simultaneous callers wait for one result instead of each starting the
// program.
std::pair<std::string, std::string> tesseractFinden() {
  static std::mutex mu;
  static bool gesucht = false;
  static std::chrono::steady_clock::time_point zeit;
  static std::string pfad, sprache;
  std::lock_guard<std::mutex> l(mu);
  auto jetzt = std::chrono::steady_clock::now();
  if (gesucht) {
    // A find with German data holds for ten minutes, anything less for two, so that a later
    // installation is noticed soon without a restart.
    auto gueltig = (!pfad.empty() && sprache == "deu") ? std::chrono::seconds(600) : std::chrono::seconds(120);
    if (jetzt - zeit < gueltig) return {pfad, sprache};
  }
  // Time and empty values are set before the search, so that a failed one is remembered as well.
  gesucht = true;
  zeit = jetzt;
  pfad.clear();
  sprache.clear();
  std::string kand;
  const char* env = std::getenv("KH_TESSERACT");
  if (env && !trim(env).empty()) {
    // A path set in KH_TESSERACT is final: if it does not work, the other places are not tried.
    kand = trim(env);
  } else {
    kand = programmSuchen("tesseract");
    if (kand.empty()) {
      std::string ordner = tesseractOrdnerAusRegistrierung();
      if (!ordner.empty() && dateiDa(ordner + "/tesseract.exe")) kand = ordner + "/tesseract.exe";
    }
    if (kand.empty()) {
      for (const char* p : {"C:\\Program Files\\Tesseract-OCR\\tesseract.exe",
                            "C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe", "/usr/bin/tesseract",
                            "/usr/local/bin/tesseract", "/opt/homebrew/bin/tesseract"})
        if (dateiDa(p)) {
          kand = p;
          break;
        }
    }
  }
  if (kand.empty()) return {"", ""};
  auto e = programmAusfuehren(kand, {"--list-langs"}, std::chrono::steady_clock::now() + std::chrono::seconds(10), true);
  if (!e.ok()) return {"", ""};
  pfad = kand;
  std::string aus;
  for (char c : e.ausgabe)
    if (c != '\r') aus.push_back(c);
  // The newline ties the name to the start of a line. German is preferred to English; with
  // neither, sprache stays empty and the callers leave out the -l option.
  if (aus.find("\ndeu") != std::string::npos)
    sprache = "deu";
  else if (aus.find("\neng") != std::string::npos)
    sprache = "eng";
  return {pfad, sprache};
}

// Searched once per process, and the answer is kept even when it is empty. The version text is
// checked because other programs are called convert too.
std::string imageMagick() {
  static const std::string gefunden = [] {
    for (const char* name : {"magick", "convert"}) {
      std::string p = programmSuchen(name);
      if (p.empty()) continue;
      auto e = programmAusfuehren(p, {"-version"}, std::chrono::steady_clock::now() + std::chrono::seconds(5), true);
      if (e.ausgabe.find("ImageMagick") != std::string::npos) return p;
    }
    return std::string();
  }();
  return gefunden;
}

// These options must come before the picture's name on the command line, since ImageMagick works
// through its arguments in order.
std::vector<std::string> imageMagickGrenzen() {
  return {"-limit", "memory", "256MiB", "-limit", "map", "512MiB", "-limit", "area", "64MP",
          "-limit", "disk",   "1GiB",   "-limit", "time", "120",   "-limit", "thread", "2"};
}

// Writes the policy into folder, which must therefore exist and outlive every run that uses the
// returned environment.
std::vector<std::string> imageMagickUmgebung(const std::string& folder) {
  std::ofstream(folder + "/policy.xml") << MagickPolicy;
  return {"MAGICK_CONFIGURE_PATH=" + folder, "MAGICK_MEMORY_LIMIT=256MiB", "MAGICK_AREA_LIMIT=64MP",
          "MAGICK_DISK_LIMIT=1GiB", "MAGICK_TIME_LIMIT=120", "MAGICK_THREAD_LIMIT=2"};
}

// ---- the OCR gate ----

namespace {
// At most two recognitions run at once in the whole process; frei counts the places left and is
// touched only under mu.
struct Tor {
  std::mutex mu;
  std::condition_variable cv;
  int frei = 2;
};
Tor& tor() {
  // Never deleted on purpose of lifetime: a place released while the process shuts down still
  // finds the mutex and the counter.
  static Tor* t = new Tor;
  return *t;
}
}  // namespace

// Waits up to warten for a place and throws when none came free. The predicate is checked again
// after each wake-up, so a spurious one takes no place.
OcrPlatz ocrPlatz(std::chrono::milliseconds warten) {
  Tor& t = tor();
  std::unique_lock<std::mutex> l(t.mu);
  if (!t.cv.wait_for(l, warten, [&] { return t.frei > 0; }))
    throw Error("Texterkennung ist gerade ausgelastet – bitte gleich noch einmal versuchen");
  --t.frei;
  return OcrPlatz();
}

// May be called early and again by the destructor: frei_ lets the place go back once. Counted
// twice, frei would reach 3 and let a third recognition in.
void OcrPlatz::freigeben() {
  if (!frei_) return;
  frei_ = false;
  Tor& t = tor();
  {
    std::lock_guard<std::mutex> l(t.mu);
    ++t.frei;
  }
  t.cv.notify_one();
}

OcrPlatz::~OcrPlatz() { freigeben(); }

// ---- temporary folders ----

TempOrdner::TempOrdner(const std::string& praefix) { pfad_ = tempdatei::verzeichnis(praefix).string(); }

// Uses the overload with an error code because an exception leaving a destructor would end the
// process.
TempOrdner::~TempOrdner() {
  std::error_code ec;
  std::filesystem::remove_all(pfad_, ec);
}

// The extension includes its dot and keeps its case: "a.tar.gz" gives ".gz". A dot in a folder
// name does not count, so "v1.2/scan" gives an empty string.
std::string filepathExt(const std::string& path) {
  size_t p = path.rfind('.');
  if (p == std::string::npos) return "";
  if (path.find_first_of("/\\", p) != std::string::npos) return "";
  return path.substr(p);
}

namespace {
// The size of a picture of the kinds the image package knows, read from its
// header before any program decodes the pixels; too many pixels or bytes
// refuse it. Other kinds (HEIC) meet ImageMagick's limits first.
void bildKopfPruefen(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Error("Bild nicht lesbar: " + path);
  std::error_code ec;
  const auto groesse = std::filesystem::file_size(path, ec);
  if (ec) throw Error("Bild nicht lesbar: " + ec.message());
  // Reads one byte more than allowed, so that a file over the limit remains recognisable as such
  // without being loaded whole.
  std::string daten(size_t(std::min<uintmax_t>(groesse, bilder::MaxBytes + 1)), '\0');
  f.read(daten.data(), std::streamsize(daten.size()));
  daten.resize(size_t(f.gcount()));
  if (bilder::FormatErkennen(daten) == bilder::Format::Unbekannt) return;
  try {
    (void)bilder::KopfLesen(daten);
  } catch (const bilder::BildFehler& e) {
    throw Error(std::string("Bild nicht für die Texterkennung geeignet: ") + e.what());
  }
}
}  // namespace

// Returns the text and its source, "pdf" or "ocr". For a PDF without usable text only the first
// page is recognised.
std::pair<std::string, std::string> QuittungTextErkennen(const std::string& path) {
  std::string ext = toLower(filepathExt(path));
  if (ext == ".pdf") {
    try {
      std::string t = PDFText(path);
      // More than 20 bytes must remain after trimming, so a scan whose text layer holds just a
      // page number still goes to OCR.
      if (trim(t).size() > 20) return {t, "pdf"};
    } catch (const std::exception&) {
      // A text layer that cannot be read counts as none: OCR follows.
    }
  }
  auto [tesseract, sprache] = tesseractFinden();
  if (tesseract.empty()) throw Error("keine Texterkennung installiert (tesseract)");
  // Checked before a place is taken, so that an unsuitable picture keeps nobody waiting.
  if (ext != ".pdf") bildKopfPruefen(path);
  OcrPlatz platz = ocrPlatz(std::chrono::seconds(30));
  // Starts after the wait for a place and covers all programs together: if rendering and
  // preparation take 70 s, tesseract has 20 s left.
  auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  TempOrdner tmp("kh-quittung-");
  std::string bild = path;
  std::string magick = imageMagick();
  std::vector<std::string> magickEnv;
  if (!magick.empty()) magickEnv = imageMagickUmgebung(tmp.pfad());
  auto magickLauf = [&](std::vector<std::string> args) {
    std::vector<std::string> a = imageMagickGrenzen();
    a.insert(a.end(), args.begin(), args.end());
    return programmAusfuehren(magick, a, frist, true, magickEnv);
  };
  if (ext == ".pdf") {
    std::string pdftoppm = programmSuchen("pdftoppm");
    if (pdftoppm.empty()) throw Error("PDF ohne Textebene und kein pdftoppm für die Texterkennung vorhanden");
    // At most 4000 × 4000 pixels of the page: a page of giant size is cut,
    // not rendered into gigabytes.
    auto e = programmAusfuehren(pdftoppm, {"-r", "300", "-W", "4000", "-H", "4000", "-f", "1", "-l", "1", "-png", "-singlefile", path,
                                 tmp.datei("seite")},
                                frist, true);
    if (!e.ok()) throw Error("PDF konnte nicht gerastert werden: " + e.fehlerText() + " " + trim(e.ausgabe));
    bild = tmp.datei("seite.png");
  } else if ((ext == ".heic" || ext == ".heif" || ext == ".webp") && !magick.empty()) {
    // A failure here is not final: bild keeps the original path and the preparation below tries
    // that file itself. "[0]" picks the first picture of a file that holds several.
    if (magickLauf({path + "[0]", tmp.datei("bild.png")}).ok()) bild = tmp.datei("bild.png");
  }
  if (!magick.empty()) {
    // The ">" only ever shrinks: 4000 × 3000 becomes 2400 × 1800, while 1000 × 500 stays.
    // Transparent areas turn white before the conversion to grey.
    auto e = magickLauf({bild + "[0]", "-auto-orient", "-background", "white", "-alpha", "remove", "-colorspace",
                         "Gray", "-resize", "2400x2400>", "-normalize", "-sharpen", "0x1", tmp.datei("vorbereitet.png")});
    // What ImageMagick refuses under its limits is not handed to tesseract
    // unprepared either.
    if (!e.ok()) throw Error("Bild konnte nicht für die Texterkennung vorbereitet werden: " + e.fehlerText());
    bild = tmp.datei("vorbereitet.png");
  }
  std::vector<std::string> args{bild, "stdout", "--psm", "4"};
  if (!sprache.empty()) {
    args.push_back("-l");
    args.push_back(sprache);
  }
  // The streams stay apart here, so that tesseract's messages do not end up in the recognised
  // text.
  auto e = programmAusfuehren(tesseract, args, frist, false, {"OMP_THREAD_LIMIT=1"});
  if (!e.ok()) throw Error("Texterkennung fehlgeschlagen: " + e.fehlerText());
  return {e.ausgabe, "ocr"};
}

// Takes PDFs only and, unlike the receipt variant, recognises up to three pages and hands them to
// tesseract without ImageMagick.
TextErgebnis RechnungTextErkennen(const std::string& path) {
  if (toLower(filepathExt(path)) != ".pdf") throw Error("keine PDF-Datei");
  try {
    std::string t = PDFText(path);
    if (trim(t).size() > 20) return {t, "pdf", true};
  } catch (const std::exception&) {
    // A text layer that cannot be read counts as none: OCR follows.
  }
  auto [tesseract, sprache] = tesseractFinden();
  if (tesseract.empty())
    throw Error("die PDF enthält keinen Text und es ist keine Texterkennung (tesseract) installiert");
  const std::string pdftoppm = programmSuchen("pdftoppm");
  if (pdftoppm.empty()) throw Error("die PDF enthält keinen Text und pdftoppm (poppler) für die Texterkennung fehlt");
  OcrPlatz platz = ocrPlatz(std::chrono::seconds(30));
  // One deadline for rendering and all pages, so a slow first page shortens the time for the
  // others.
  const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  TempOrdner tmp("kh-eingang-ocr-");
  // At most 4000 × 4000 pixels a page: a page of giant size is cut, not
  // rendered into gigabytes.
  auto e = programmAusfuehren(pdftoppm,
                              {"-r", "300", "-W", "4000", "-H", "4000", "-f", "1", "-l", "3", "-png", path,
                               tmp.datei("seite")},
                              frist, true);
  if (!e.ok()) throw Error("PDF konnte nicht gerastert werden: " + e.fehlerText() + " " + trim(e.ausgabe));
  std::vector<std::string> bilder;
  for (const auto& d : std::filesystem::directory_iterator(tmp.pfad())) {
    const std::string n = d.path().filename().string();
    if (n.rfind("seite", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".png") bilder.push_back(d.path().string());
  }
  // Directory order is unspecified. pdftoppm pads page numbers with zeros to equal width, so
  // sorting by name gives page order.
  std::sort(bilder.begin(), bilder.end());
  if (bilder.empty()) throw Error("PDF enthält keine Seite");
  TextErgebnis r{"", "ocr", true};
  for (size_t i = 0; i < bilder.size(); ++i) {
    std::vector<std::string> args{bilder[i], "stdout", "--psm", "4"};
    if (!sprache.empty()) {
      args.push_back("-l");
      args.push_back(sprache);
    }
    auto t = programmAusfuehren(tesseract, args, frist, false, {"OMP_THREAD_LIMIT=1"});
    if (!t.ok()) {
      // With nothing read so far the failure is an error. If page 3 fails after two good ones,
      // their text is returned and marked incomplete.
      if (r.text.empty()) throw Error("Texterkennung fehlgeschlagen: " + t.fehlerText());
      // What was read stays usable, but is no complete text of the file.
      log::line(log::kWarnung, "Texterkennung ab Seite " + std::to_string(i + 1) + " fehlgeschlagen: " + t.fehlerText());
      r.vollstaendig = false;
      break;
    }
    // The separator is added only once the page has succeeded, and not before the first one, so a
    // failed page leaves no empty heading.
    if (i > 0) r.text += "\n\xE2\x80\x94 Seite " + std::to_string(i + 1) + " \xE2\x80\x94\n";
    r.text += t.ausgabe;
  }
  return r;
}

}  // namespace kh::betriebe
