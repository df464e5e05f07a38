#pragma once
// Reading received messages: subject, sender and date of the header, and
// the PDF and XML files in the MIME structure.
#include <string>
#include <string_view>
#include <vector>

#include "smime/mime_lesen.h"

namespace kh::mail {

// One attachment of a received message.
struct MimeAttachment {
  std::string Filename;  // as the message names it
  std::string MimeType;  // the content type up to its first ";"
  std::string Data;      // transfer encoding removed
};

struct MimeMeta {
  std::string Subject, From;
  // "YYYY-MM-DD HH:MM:SS" in the offset the Date header states; empty when
  // missing or unreadable.
  std::string Date;
};

// Subject and sender (encoded words decoded) and the date of a raw
// message; all empty when its header cannot be read.
MimeMeta ParseMimeMessageMeta(std::string_view roh);

// The PDF and XML attachments of a raw message in the order found. Nested
// multiparts are read to a depth of 16; deeper parts are not looked at.
std::vector<MimeAttachment> ExtractMimeAttachments(std::string_view roh);

// One part: a multipart's parts in turn, any other part as attachment when
// it names a file ending in .pdf or .xml and has data.
void walkMimePart(std::string_view contentType, const smime::MimeKopf& kopf, std::string_view rumpf,
                  std::vector<MimeAttachment>& liste, int tiefe = 0);

// The "filename" of the Content-Disposition, else the "name" of the
// Content-Type; empty when neither is there. Encoded words stay as they are.
std::string mimeFilenameFromHeaders(const smime::MimeKopf& kopf);

}  // namespace kh::mail
