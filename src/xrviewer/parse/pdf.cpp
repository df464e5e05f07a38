/*
 * Lists the files embedded in a PDF and decodes each under a byte limit, using qpdf. embeddedFiles
 * sends each stream through Begrenzt, the end of the decoding pipeline, which breaks off by
 * throwing once the limit would be passed. A PDF that cannot be opened throws, while trouble with
 * a single file is only noted in its entry, so the others are still returned.
 */
#include "xrviewer/parse/pdf.h"

#include <qpdf/JSON.hh>  // complete before QPDF.hh, which clang needs
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

#include <stdexcept>

namespace kh::xrviewer::parse {

namespace {

// Collects decoded bytes and stops the decoder at the limit.
class Begrenzt : public Pipeline {
 public:
  Begrenzt(std::string& out, std::int64_t limit) : Pipeline("begrenzt", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    // Checked before appending, so out_ never exceeds limit_: with a limit of 10 and 8 bytes held,
    // a block of 3 is refused whole.
    if (static_cast<std::int64_t>(out_.size() + len) > limit_) {
      zuGross = true;
      throw std::length_error("limit");
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool zuGross = false;

 private:
  std::string& out_;
  std::int64_t limit_;
};

}  // namespace

std::vector<EmbeddedFile> embeddedFiles(std::string_view pdf, std::int64_t perFile, std::int64_t& budget) {
  QPDF q;
  std::vector<EmbeddedFile> out;
  std::map<std::string, std::shared_ptr<QPDFFileSpecObjectHelper>> files;
  try {
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(true);
    // qpdf reads from this buffer without copying it, so pdf must stay valid as long as q is used.
    q.processMemoryFile("upload.pdf", pdf.data(), pdf.size());
    QPDFEmbeddedFileDocumentHelper efdh(q);
    files = efdh.getEmbeddedFiles();
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  for (auto& [key, fs] : files) {
    EmbeddedFile f;
    try {
      f.Name = fs->getFilename();
      if (f.Name.empty()) f.Name = key;
      f.Description = fs->getDescription();
      QPDFObjectHandle stream = fs->getEmbeddedFileStream();
      if (!stream.isStream()) {
        f.Why = EmbeddedFile::NoContent;
        out.push_back(std::move(f));
        continue;
      }
      std::int64_t limit = std::min(perFile, budget);
      std::string data;
      Begrenzt p(data, limit);
      bool ok = false;
      try {
        ok = stream.pipeStreamData(&p, 0, qpdf_dl_generalized, false, false);
      } catch (const std::length_error&) {
        // the sink refused more than the limit: reported as too large just below
        ok = false;
      }
      // Bytes decoded before a refusal count against the budget too.
      budget -= static_cast<std::int64_t>(data.size());
      if (p.zuGross) {
        // With perFile 100 and 40 left in the budget, a refused stream is BudgetSpent; with 100 or
        // more left it is TooLarge.
        f.Why = limit < perFile ? EmbeddedFile::BudgetSpent : EmbeddedFile::TooLarge;
      } else if (!ok) {
        f.Why = EmbeddedFile::Unreadable;
      } else {
        f.Data = std::move(data);
      }
    } catch (const std::exception& e) {
      f.Why = EmbeddedFile::Unreadable;
      f.Detail = e.what();
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace kh::xrviewer::parse
