/*
 * Reads raw messages in two independent ways: one takes three header fields, the other collects
 * attachments. For attachments the top header is split off and the body goes to walkMimePart,
 * which calls itself for nested multiparts and appends to one shared list, so the order is that of
 * the message. Input that cannot be read gives an empty or shorter result, not an error.
 */
#include "mail/anhaenge.h"

#include "common/strings.h"

namespace kh::mail {
namespace {

// The sender decides how deep a message nests, so this bounds the recursion. The message itself is
// depth 0: multiparts at depths 0 to 15 are opened, one at 16 is skipped.
constexpr int kTiefeMax = 16;

std::string dateiEndung(const std::string& name) {
  size_t trenner = name.find_last_of("/\\");
  size_t punkt = name.rfind('.');
  // A dot before the last separator belongs to a folder: "ordner.pdf/datei" has no ending,
  // "innen.XML" gives "xml".
  if (punkt == std::string::npos || (trenner != std::string::npos && punkt < trenner)) return "";
  return toLower(name.substr(punkt + 1));
}

}  // namespace

MimeMeta ParseMimeMessageMeta(std::string_view roh) {
  MimeMeta m;
  smime::MimeKopf kopf;
  std::string_view rumpf;
  if (!smime::kopfLesen(roh, kopf, rumpf)) return m;
  m.Subject = smime::decodeMimeHeaderSafe(kopf.erster("Subject").value_or(""));
  m.From = smime::decodeMimeHeaderSafe(kopf.erster("From").value_or(""));
  if (auto d = smime::mailDatumLesen(kopf.erster("Date").value_or(""))) m.Date = d->first;
  return m;
}

std::string mimeFilenameFromHeaders(const smime::MimeKopf& kopf) {
  if (auto cd = kopf.erster("Content-Disposition"))
    if (auto m = smime::medientypLesen(*cd); m && !m->parameter("filename").empty()) return m->parameter("filename");
  if (auto ct = kopf.erster("Content-Type"))
    if (auto m = smime::medientypLesen(*ct); m && !m->parameter("name").empty()) return m->parameter("name");
  return "";
}

void walkMimePart(std::string_view contentType, const smime::MimeKopf& kopf, std::string_view rumpf,
                  std::vector<MimeAttachment>& liste, int tiefe) {
  auto typ = smime::medientypLesen(contentType);
  if (typ && startsWith(typ->Typ, "multipart/")) {
    if (tiefe >= kTiefeMax) return;
    const std::string grenze = typ->parameter("boundary");
    if (grenze.empty()) return;
    for (std::string_view teil : smime::multipartTeile(rumpf, grenze)) {
      smime::MimeKopf k;
      std::string_view r;
      // Attachments collected before the broken part stay in the list.
      if (!smime::kopfLesen(teil, k, r)) return;  // a broken structure ends this level
      walkMimePart(k.erster("Content-Type").value_or("text/plain"), k, r, liste, tiefe + 1);
    }
    return;
  }
  std::string name = mimeFilenameFromHeaders(kopf);
  if (name.empty()) return;
  std::string endung = dateiEndung(name);
  if (endung != "pdf" && endung != "xml") return;
  std::string cte = toLower(trim(kopf.erster("Content-Transfer-Encoding").value_or("")));
  std::string daten;
  if (cte == "base64") {
    daten = smime::decodeBase64Loose(rumpf);
  } else if (cte == "quoted-printable") {
    daten = smime::quotedPrintableLesen(rumpf).value_or("");
  } else {
    daten = std::string(rumpf);
  }
  // This also drops a part whose quoted-printable text could not be decoded, since that arrives
  // here as empty data.
  if (daten.empty()) return;
  std::string mime(contentType);
  if (size_t s = mime.find(';'); s != std::string::npos) mime.resize(s);
  liste.push_back({name, trim(mime), std::move(daten)});
}

std::vector<MimeAttachment> ExtractMimeAttachments(std::string_view roh) {
  std::vector<MimeAttachment> liste;
  smime::MimeKopf kopf;
  std::string_view rumpf;
  if (!smime::kopfLesen(roh, kopf, rumpf)) return liste;
  walkMimePart(kopf.erster("Content-Type").value_or("text/plain"), kopf, rumpf, liste);
  return liste;
}

}  // namespace kh::mail
