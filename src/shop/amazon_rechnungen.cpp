// The feed requests of the Amazon invoice upload: feed document, PDF
// upload, feed, processing state and the processing report.
#include <zlib.h>

#include <boost/json.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/amazon.h"
#include "shop/shophttp.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

constexpr size_t kBerichtMax = 4 * 1024 * 1024;

// The ellipsis takes three bytes in UTF-8, so the result can reach n + 2 bytes. For a non-empty s,
// n must be at least 1.
std::string azGekuerzt(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so k moves back to the character's
  // first byte. For "äöü" (six bytes) and n = 4, k starts at 3 inside the ö, drops to 2, and the
  // result is "ä…".
  size_t k = n - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return s.substr(0, k) + "…";
}

// The gzip data unpacked, at most kBerichtMax bytes; throws on broken data.
std::string azGunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header; plain zlib or raw deflate data
  // then counts as broken.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error("Bericht: Entpacken nicht möglich");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END && out.size() < kBerichtMax) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      throw Error("Bericht: gzip-Daten beschädigt");
    }
    out.append(buf, sizeof buf - z.avail_out);
    // The input is used up although buf still has room, so the stream stops before its end. A full
    // buf just means another round.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw Error("Bericht: gzip-Daten unvollständig");
    }
  }
  inflateEnd(&z);
  if (out.size() > kBerichtMax) out.resize(kBerichtMax);
  return out;
}

}  // namespace

// Unsuitable characters are dropped without a substitute: in the C locale "RE-ü17" becomes
// "RE-17". A value can come out empty, so RechnungHochladen tests the filtered invoice and
// transaction numbers, not the raw ones.
std::string feedWert(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (std::isalnum(c) || c == ' ' || std::strchr(",/\\-_;:#.", c)) out += static_cast<char>(c);
  return trim(out);
}

std::string betragFeed(double betrag) {
  char buf[64];
  // Adding 0.0 turns a negative zero into a plain one; a tiny negative amount such as -0.001 could
  // otherwise print as "-0.00".
  std::snprintf(buf, sizeof buf, "%.2f", money::RoundN(betrag, 2) + 0.0);
  return buf;
}

bool feedAdresseErlaubt(const std::string& url) {
  return startsWith(url, "https://") || startsWith(url, "http://127.0.0.1:");
}

// Runs three requests in order: create a feed document, PUT the PDF to the address it returns,
// then create a feed that names the document's ID. The returned feed ID is what FeedStand takes
// later; Amazon's verdict on the invoice is still open at this point. The input checks come first,
// so a refusal there leaves nothing behind at Amazon.
std::string AmazonAdapter::RechnungHochladen(const AmazonRechnung& r) {
  if (!startsWith(r.PDF, "%PDF-")) throw Invalid("keine PDF-Datei");
  const std::string nummer = feedWert(r.InvoiceNumber);
  if (trim(r.OrderID).empty() || nummer.empty())
    throw Invalid("Bestell- und Rechnungsnummer werden benötigt");
  const std::string transaktion = feedWert(r.TransactionID);
  if (r.Gutschrift && transaktion.empty())
    throw Invalid("für eine Gutschrift wird die Transaktionsnummer der Erstattung benötigt");

  auto [st, body] = senden("POST", "/feeds/2021-06-30/documents", json::object{{"contentType", "application/pdf"}});
  if (st != 200 && st != 201)
    throw Error("Feed-Dokument (HTTP " + std::to_string(st) + "): " + marketplaceErrorText(body));
  std::string dokID, url;
  {
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (!ec && v.is_object()) {
      dokID = stringOf(v.as_object().if_contains("feedDocumentId"));
      url = stringOf(v.as_object().if_contains("url"));
    }
  }
  if (dokID.empty() || url.empty()) throw Error("Feed-Dokument: unvollständige Antwort");
  if (!feedAdresseErlaubt(url)) throw Invalid("Feed-Dokument: ungültige Upload-Adresse");

  // The upload goes through shopSenden and not senden, with the same content type that was
  // declared when the document was created.
  ShopAnfrage put;
  put.Method = "PUT";
  put.URL = url;
  put.Body = r.PDF;
  put.MitBody = true;
  put.Headers = {{"Content-Type", "application/pdf"}};
  put.MaxAntwort = 64 * 1024;
  put.TimeoutSekunden = timeout_;
  put.CAFile = caFile_;
  put.InnenErlaubt = innenErlaubt_;
  auto a = shopSenden(put);
  if (!a.Fehler.empty()) throw Error("PDF-Upload: " + a.Fehler);
  if (a.Status < 200 || a.Status > 299) {
    std::string t = trim(a.Body);
    if (t.size() > 200) t = azGekuerzt(t, 200);
    throw Error("PDF-Upload (HTTP " + std::to_string(a.Status) + "): " + t);
  }

  json::object optionen{{"metadata:OrderId", feedWert(r.OrderID)},
                        {"metadata:InvoiceNumber", nummer},
                        {"metadata:DocumentType", r.Gutschrift ? "CreditNote" : "Invoice"},
                        {"metadata:TotalAmount", betragFeed(r.Brutto)},
                        {"metadata:TotalVATAmount", betragFeed(r.Steuer)}};
  if (r.Gutschrift) optionen["metadata:TransactionId"] = transaktion;
  json::object feed{{"feedType", "UPLOAD_VAT_INVOICE"},
                    {"marketplaceIds", json::array{json::value(marketplace_)}},
                    {"inputFeedDocumentId", dokID},
                    {"feedOptions", std::move(optionen)}};
  std::tie(st, body) = senden("POST", "/feeds/2021-06-30/feeds", feed);
  if (st != 200 && st != 201 && st != 202) {
    std::string t = "Feed (HTTP " + std::to_string(st) + "): " + marketplaceErrorText(body);
    if (st == 403) t += " - der App fehlt die Amazon-Rolle „Tax Invoicing“";
    throw Error(t);
  }
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  std::string feedID = !ec && v.is_object() ? stringOf(v.as_object().if_contains("feedId")) : "";
  if (feedID.empty()) throw Error("Feed: Antwort ohne feedId");
  return feedID;
}

// The document's metadata gives an address and a compression, then the report is fetched from that
// address. Failures are thrown; FeedStand catches them and puts them into its message.
std::string AmazonAdapter::feedBericht(const std::string& dokumentID) {
  json::object o;
  try {
    decodeResponse(get("/feeds/2021-06-30/documents/" + pfadSegment(dokumentID)), o, "Amazon-Bericht");
  } catch (const std::exception& e) {
    throw Error(std::string("Bericht nicht verfügbar: ") + e.what());
  }
  const std::string url = stringOf(o.if_contains("url"));
  if (url.empty()) throw Error("Bericht nicht verfügbar");
  // The address comes from Amazon's answer: only over TLS (or to a local
  // test server), and only a 200 is a report; an error page is none.
  if (!feedAdresseErlaubt(url)) throw Invalid("Bericht: ungültige Adresse");
  ShopAnfrage a;
  a.URL = url;
  a.MaxAntwort = kBerichtMax;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  auto r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("Bericht nicht abrufbar: " + r.Fehler);
  if (r.Status != 200) throw Error("Bericht nicht abrufbar (HTTP " + std::to_string(r.Status) + ")");
  // The comparison ignores case and outer spaces. With another value or none the body is returned
  // as received.
  if (toUpper(trim(stringOf(o.if_contains("compressionAlgorithm")))) == "GZIP") return azGunzip(r.Body);
  return std::move(r.Body);
}

// Reads two report forms: JSON with a numeric summary.errors, and XML searched by pattern. Lesbar
// says that a result was found. Text that starts with a brace but isn't valid JSON goes on to the
// XML search, while a valid object without the count stays unreadable.
BerichtAuswertung berichtAuswerten(const std::string& roh) {
  BerichtAuswertung b;
  const std::string t = trim(roh);
  if (t.empty()) return b;
  if (t[0] == '{') {
    boost::system::error_code ec;
    json::value v = json::parse(t, ec);
    if (!ec && v.is_object()) {
      const auto& o = v.as_object();
      const json::value* s = o.if_contains("summary");
      const json::value* e = s && s->is_object() ? s->as_object().if_contains("errors") : nullptr;
      if (e && e->is_number()) {
        b.Lesbar = true;
        b.Fehler = static_cast<int>(ganzzahlOf(e));
        std::vector<std::string> teile;
        if (auto* is = o.if_contains("issues"); is && is->is_array())
          for (const auto& i : is->as_array()) {
            if (!i.is_object()) continue;
            std::string z = trim(stringOf(i.as_object().if_contains("code")) + " " +
                                 stringOf(i.as_object().if_contains("message")));
            if (!z.empty()) teile.push_back(z);
          }
        b.Zusammenfassung = azGekuerzt(join(teile, "; "), 480);
      }
      return b;
    }
  }
  static const std::regex mitFehler("<MessagesWithError>\\s*(\\d+)\\s*</MessagesWithError>");
  static const std::regex ergebnis("<ResultCode>\\s*(Error|Warning)\\s*</ResultCode>");
  std::smatch m;
  // A count of 0 is a result too: it makes the report readable and lets FeedStand accept the
  // upload.
  if (std::regex_search(t, m, mitFehler)) {
    b.Lesbar = true;
    b.Fehler = std::stoi(m[1].str());
  } else if (std::regex_search(t, ergebnis)) {
    b.Lesbar = true;
    b.Fehler = t.find("<ResultCode>Error") != std::string::npos ? 1 : 0;
  }
  if (!b.Lesbar) return b;
  static const std::regex beschreibung("<ResultDescription>([\\s\\S]*?)</ResultDescription>");
  static const std::regex tag("<[^>]*>");
  std::vector<std::string> teile;
  for (auto it = std::sregex_iterator(t.begin(), t.end(), beschreibung); it != std::sregex_iterator() && teile.size() < 5;
       ++it) {
    std::string s = (*it)[1].str();
    // The CDATA marks must go before the tag pattern runs: it would match <![CDATA[Betrag fehlt]]>
    // from the first < to the closing > and delete the text with it.
    for (const char* k : {"<![CDATA[", "]]>"})
      for (size_t p; (p = s.find(k)) != std::string::npos;) s.erase(p, std::strlen(k));
    s = std::regex_replace(s, tag, " ");
    std::string eng;
    bool leer = false;
    for (char c : s) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        leer = true;
      } else {
        // The space is written just before the next visible character, so runs shrink to one and
        // the ends stay bare: " a  b " becomes "a b".
        if (leer && !eng.empty()) eng += ' ';
        leer = false;
        eng += c;
      }
    }
    teile.push_back(eng);
  }
  std::vector<std::string> volle;
  for (auto& s : teile)
    if (!s.empty()) volle.push_back(s);
  b.Zusammenfassung = azGekuerzt(join(volle, "; "), 480);
  return b;
}

// Asks for the feed's state and, once processing has ended, for the report. Errors of the first
// request reach the caller; errors around the report are kept in grund, because a FATAL state is
// final without it.
FeedStandErgebnis AmazonAdapter::FeedStand(const std::string& feedID) {
  json::object o;
  decodeResponse(get("/feeds/2021-06-30/feeds/" + pfadSegment(feedID)), o, "Amazon-Feed");
  const std::string status = toUpper(trim(stringOf(o.if_contains("processingStatus"))));
  const std::string ergebnisID = stringOf(o.if_contains("resultFeedDocumentId"));
  FeedStandErgebnis r;
  if (status.empty() || status == "IN_QUEUE" || status == "IN_PROGRESS") return r;
  if (status == "CANCELLED") {
    r.Fertig = true;
    r.Meldung = "Von Amazon abgebrochen.";
    return r;
  }
  BerichtAuswertung b;
  std::string grund;
  if (ergebnisID.empty()) {
    grund = "Bericht nicht verfügbar";
  } else {
    try {
      b = berichtAuswerten(feedBericht(ergebnisID));
      if (!b.Lesbar) grund = "Bericht ohne Ergebnis";
    } catch (const std::exception& e) {
      grund = e.what();
    }
  }
  // Must come before the test of grund, otherwise a FATAL feed with an unreadable report would be
  // asked for again and again.
  if (status == "FATAL") {
    r.Fertig = true;
    r.Meldung = b.Zusammenfassung.empty() ? "Verarbeitung bei Amazon gescheitert." : b.Zusammenfassung;
    return r;
  }
  if (!grund.empty()) {
    // Only a report that says so makes an upload accepted; the next run asks again.
    r.Meldung = "Ergebnis bei Amazon noch nicht lesbar: " + grund;
    return r;
  }
  r.Fertig = true;
  // Issues listed in a report with 0 errors don't stop acceptance; their texts still reach the
  // caller in Meldung.
  r.Angenommen = b.Fehler <= 0;
  r.Meldung = b.Zusammenfassung;
  return r;
}

}  // namespace kh::shop
