#pragma once
// Building Internet messages (RFC 5322) with MIME bodies (RFC 2045-2049).
//
// Whatever comes from outside never reaches a header raw: names and
// subjects lose their line breaks and are written as encoded words
// (RFC 2047) where they are not plain ASCII, and addresses that could
// change the header structure or the SMTP envelope are refused.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/uhr.h"

namespace kh::mail {

// A mailbox: optional display name and address.
struct Adresse {
  std::string Name;
  std::string Email;
};

// A message of plain text. Bcc receivers travel in the envelope only and
// never appear in the message.
struct Nachricht {
  Adresse Von;
  std::vector<Adresse> An;
  std::vector<Adresse> Cc;
  std::vector<std::string> Bcc;
  std::string AntwortAn;  // Reply-To, empty = none
  std::string Betreff;
  std::string Text;  // UTF-8, any line ending
};

// An address that can stand in a header and in the SMTP envelope: a
// dot-atom local part and a host name (RFC 5321/5322, ASCII only).
bool adresseSicher(std::string_view email);

// Throws kh::Error "Ungültige E-Mail-Adresse: „…“" unless adresseSicher.
void adressePruefen(std::string_view email);

// The body part of a message: its MIME headers (Content-Type,
// Content-Transfer-Encoding), a blank line and the quoted-printable text,
// all lines ending in CRLF. This is the entity an S/MIME signature covers.
std::string TextTeil(std::string_view text);

// The header block of a message (without the MIME content headers and
// without the blank line): Date, From, Reply-To, To, Cc, Subject,
// Message-ID and MIME-Version. Throws kh::Error for an unsafe address.
std::string Kopfzeilen(const Nachricht& n, std::chrono::system_clock::time_point jetzt);

// The whole message: Kopfzeilen followed by the entity (a MIME part as
// TextTeil builds it, or a signed multipart).
std::string Zusammensetzen(const Nachricht& n, std::string_view entity,
                           std::chrono::system_clock::time_point jetzt = uhr::jetzt());

// The envelope receivers: To, Cc and Bcc addresses, each once.
std::vector<std::string> Empfaenger(const Nachricht& n);

// --- multipart bodies -----------------------------------------------------

// One file of a message: the shown file name and the bytes.
struct Attachment {
  std::string Name;
  std::string Data;
};

// A body part of text: "plain" or "html", UTF-8, quoted-printable, or
// base64 when `base64` is set.
std::string TextTeilArt(std::string_view text, std::string_view art, bool base64 = false);

// A file as a base64 body part. Without a content id: disposition
// "attachment"; with one: "inline" with that Content-ID (an id of atext
// characters, full stops and one at sign, else kh::Error). The file name
// goes into the name and filename parameters, as RFC 2231 "UTF-8''..."
// percent-encoding when it is not plain printable ASCII; it never carries a
// line break or a quote into the header. `typ` empty: from the extension.
std::string DateiTeil(const Attachment& a, std::string_view typ = {}, std::string_view contentID = {});

// A multipart entity ("mixed", "related", "alternative") of the given
// complete parts, with a fresh random boundary.
std::string Multipart(std::string_view art, const std::vector<std::string>& teile);

// The readable text of an HTML body: line breaks for <br> and the ends of
// paragraphs, blocks, list items, rows and headings, no tags, no style or
// script content, the common character references decoded, at most one
// empty line in a row.
std::string textAusHTML(std::string_view html);

// The MIME type of a file name by its extension; "application/octet-stream"
// for unknown ones.
std::string typNachName(std::string_view name);

// --- building blocks ------------------------------------------------------

// Header text without line breaks: CR, LF and other control characters
// become blanks, runs of blanks are kept.
std::string ohneZeilenumbruch(std::string_view s);
// An unstructured header value (Subject): plain ASCII as it is, else
// encoded words; folded to lines of at most 78 characters. `belegt` is the
// length of the header name with its ": " on the first line.
std::string kopfText(std::string_view s, size_t belegt);
// A display name as a phrase: atoms as they are, other ASCII as a quoted
// string, anything else as encoded words.
std::string kopfName(std::string_view name);
// "Name <address>" or the address alone.
std::string mailbox(const Adresse& a);
// Encoded words ("=?UTF-8?B?...?=") of at most 75 characters each, never
// splitting a UTF-8 sequence, joined by CRLF and a blank.
std::string encodedWords(std::string_view s);
// Quoted-printable (RFC 2045 6.7) of a text: line breaks become CRLF, lines
// stay within 76 characters through soft breaks.
std::string quotedPrintable(std::string_view text);
// Base64 in lines of 76 characters, each ending in CRLF.
std::string base64Zeilen(std::string_view daten);
// Date header value: "Wed, 16 Dec 2026 23:05:01 +0100" in local time.
std::string datum(std::chrono::system_clock::time_point t);
// "<random@domain>" with the domain of the sender address.
std::string messageID(std::string_view absender);

}  // namespace kh::mail
