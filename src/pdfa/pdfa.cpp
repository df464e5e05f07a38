/*
 * Rewrites a PDF held in memory with qpdf and returns the result as a byte string. Einbetten only
 * attaches files, while PDFA3 also replaces the document's metadata and output intent, sets the
 * annotation flags and rebuilds the /AF array; both attach through dateiEinbetten and serialise
 * through schreiben. HatXRechnung only looks up a name and writes nothing. Each call parses its
 * own QPDF object, so an exception midway discards the half-changed document and the caller's
 * input stays untouched. Failures leave the three entry points as Error, with a prefix for the
 * operation and the caught exception passed along.
 */
#include "pdfa/pdfa.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <ctime>
#include <set>

#include "common/embed.h"
#include "common/error.h"

KH_EMBEDDED_DECLARE(srgb_icc)

namespace kh::pdfa {

namespace {

// gmtime_r fills the local struct instead of the static buffer of gmtime, so concurrent calls do
// not disturb each other. The result is UTC, which the fixed Z in both date formats relies on.
std::tm utcZeit(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

// 5 March 2024, 14:07:09 UTC becomes D:20240305140709Z, 17 characters, which fits the buffer with
// its terminator.
std::string pdfDatum(const std::tm& tm) {
  char b[32];
  std::strftime(b, sizeof b, "D:%Y%m%d%H%M%SZ", &tm);
  return b;
}

// The same moment in the ISO 8601 form that XMP uses: 2024-03-05T14:07:09Z.
std::string xmpDatum(const std::tm& tm) {
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// Works byte by byte: "A&B<" becomes "A&amp;B&lt;". UTF-8 sequences pass through unchanged because
// their bytes are 0x80 or above; without the cast to unsigned char they would be negative where
// char is signed, and the control character test would drop them.
std::string xmlText(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default:
        // Control characters other than tab and line ends are not allowed in XML.
        if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        o.push_back(c);
    }
  }
  return o;
}

// Title, author and creator come from the caller and go through xmlText; the date and the
// constants are inserted as they are. An empty title still yields a dc:title element.
std::string xmp(const Angaben& a, const std::string& datum, bool facturx) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
      "<pdfaid:part>3</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
      "</rdf:Description>\n"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:format>application/pdf</dc:format>\n"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
      xmlText(a.Titel) + "</rdf:li></rdf:Alt></dc:title>\n";
  // Left out when empty, under the same condition as /Author in PDFA3, so that XMP and the Info
  // dictionary agree.
  if (!a.Autor.empty()) x += "<dc:creator><rdf:Seq><rdf:li>" + xmlText(a.Autor) + "</rdf:li></rdf:Seq></dc:creator>\n";
  x += "</rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
       "<xmp:CreatorTool>" +
       xmlText(a.Ersteller) + "</xmp:CreatorTool>\n<xmp:CreateDate>" + datum + "</xmp:CreateDate>\n<xmp:ModifyDate>" +
       datum + "</xmp:ModifyDate>\n<xmp:MetadataDate>" + datum +
       "</xmp:MetadataDate>\n"
       "</rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
       "<pdf:Producer>KontorBuchhaus</pdf:Producer>\n"
       "</rdf:Description>\n";
  if (facturx) {
    x += "<rdf:Description rdf:about=\"\" xmlns:fx=\"urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#\">\n"
         "<fx:DocumentType>INVOICE</fx:DocumentType>\n"
         "<fx:DocumentFileName>" +
         std::string(XRechnungDateiname) +
         "</fx:DocumentFileName>\n"
         "<fx:Version>1.0</fx:Version>\n"
         "<fx:ConformanceLevel>XRECHNUNG</fx:ConformanceLevel>\n"
         "</rdf:Description>\n"
         // The extension schema that PDF/A asks for every schema it does not know.
         "<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
         "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
         "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
         "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
         "<pdfaSchema:schema>Factur-X PDFA Extension Schema</pdfaSchema:schema>\n"
         "<pdfaSchema:namespaceURI>urn:factur-x:pdfa:CrossIndustryDocument:invoice:1p0#</pdfaSchema:namespaceURI>\n"
         "<pdfaSchema:prefix>fx</pdfaSchema:prefix>\n"
         "<pdfaSchema:property><rdf:Seq>\n";
    // These four names must match the fx elements written above: a property used there but not
    // described here would break PDF/A conformance.
    const char* props[][2] = {{"DocumentFileName", "The name of the embedded XML document"},
                              {"DocumentType", "The type of the hybrid document in capital letters, e.g. INVOICE or ORDER"},
                              {"Version", "The actual version of the standard applying to the embedded XML document"},
                              {"ConformanceLevel", "The conformance level of the embedded XML document"}};
    for (auto& p : props)
      x += std::string("<rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>") + p[0] +
           "</pdfaProperty:name><pdfaProperty:valueType>Text</pdfaProperty:valueType>"
           "<pdfaProperty:category>external</pdfaProperty:category><pdfaProperty:description>" +
           p[1] + "</pdfaProperty:description></rdf:li>\n";
    x += "</rdf:Seq></pdfaSchema:property>\n</rdf:li></rdf:Bag></pdfaExtension:schemas>\n</rdf:Description>\n";
  }
  x += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return x;
}

// The file as an embedded file of the document (name tree and file
// specification); the indirect file specification.
QPDFObjectHandle dateiEinbetten(QPDF& q, QPDFEmbeddedFileDocumentHelper& efdh, const Anhang& a,
                                const std::string& datum) {
  QPDFEFStreamObjectHelper ef = QPDFEFStreamObjectHelper::createEFStream(q, a.Daten);
  // The member default does not help when a caller sets an empty type explicitly, hence the
  // fallback here.
  ef.setSubtype(a.MimeTyp.empty() ? "application/octet-stream" : a.MimeTyp);
  ef.setModDate(datum);
  QPDFFileSpecObjectHelper fs = QPDFFileSpecObjectHelper::createFileSpec(q, a.Dateiname, ef);
  fs.setDescription(a.Beschreibung.empty() ? a.Dateiname : a.Beschreibung);
  QPDFObjectHandle fsObj = q.makeIndirectObject(fs.getObjectHandle());
  // An entry of the same name in the name tree is replaced without notice. Both callers therefore
  // reject duplicate names within their list first; otherwise the later file would silently
  // displace the earlier one.
  efdh.replaceEmbeddedFile(a.Dateiname, QPDFFileSpecObjectHelper(fsObj));
  return fsObj;
}

std::string schreiben(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  // Raises a lower version to 1.7 and leaves a higher one alone.
  w.setMinimumPDFVersion("1.7");
  w.setObjectStreamMode(qpdf_o_disable);
  // Existing stream data is not decoded, so images and fonts keep their encoding.
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  auto buf = w.getBufferSharedPointer();
  // The length is passed explicitly because PDF data may contain zero bytes. The copy outlives the
  // writer's buffer.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace

std::string Einbetten(const std::string& pdf, const std::vector<Anhang>& dateien,
                      std::chrono::system_clock::time_point zeit) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(true);
    // qpdf reads from this buffer without copying it, so pdf must stay valid as long as q is in
    // use.
    q.processMemoryFile("dokument", pdf.data(), pdf.size());
    const std::string datum = pdfDatum(utcZeit(zeit));
    QPDFEmbeddedFileDocumentHelper efdh(q);
    std::set<std::string> namen;
    for (const Anhang& a : dateien) {
      if (a.Dateiname.empty()) throw Error("Anhang ohne Dateinamen");
      // insert reports false in second when the name is already in the set, so the second of two
      // files with one name ends the call.
      if (!namen.insert(a.Dateiname).second) throw Error("Anhang „" + a.Dateiname + "“ ist doppelt");
      dateiEinbetten(q, efdh, a, datum);
    }
    return schreiben(q);
  } catch (const Error& e) {
    throw Error(std::string("Dateien nicht eingebettet: ") + e.what(), std::current_exception());
  } catch (const std::exception& e) {
    throw Error(std::string("Dateien nicht eingebettet: ") + e.what(), std::current_exception());
  }
}

std::string PDFA3(const std::string& pdf, const std::string& xrechnungXML, const std::vector<Anhang>& anhaenge,
                  const Angaben& angaben) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("dokument", pdf.data(), pdf.size());
    // A file with an empty user password opens without error, so encryption has to be tested
    // separately. PDF/A forbids it.
    if (q.isEncrypted()) throw Error("ein verschlüsseltes PDF kann nicht PDF/A werden");
    std::tm tm = utcZeit(angaben.Zeit);
    const std::string datum = pdfDatum(tm);
    QPDFObjectHandle root = q.getRoot();

    // A fresh dictionary replaces the old Info entirely, so no earlier entry can contradict the
    // new XMP. Both take their dates from the same tm.
    QPDFObjectHandle info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(angaben.Titel));
    if (!angaben.Autor.empty()) info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(angaben.Autor));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(angaben.Ersteller));
    info.replaceKey("/Producer", QPDFObjectHandle::newString("KontorBuchhaus"));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(datum));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(datum));
    q.getTrailer().replaceKey("/Info", info);

    // The flag uses the same condition as the embedding of the invoice below, so the XMP announces
    // the invoice exactly when it is attached.
    QPDFObjectHandle meta = QPDFObjectHandle::newStream(&q, xmp(angaben, xmpDatum(tm), !xrechnungXML.empty()));
    meta.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    meta.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", meta);

    QPDFObjectHandle icc = QPDFObjectHandle::newStream(&q, std::string(KH_EMBEDDED(srgb_icc)));
    // Number of colour components of the profile, three for RGB.
    icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle oi = QPDFObjectHandle::newDictionary();
    oi.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    oi.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    oi.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    oi.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    oi.replaceKey("/DestOutputProfile", icc);
    QPDFObjectHandle intents = QPDFObjectHandle::newArray();
    intents.appendItem(q.makeIndirectObject(oi));
    // Replaces any earlier array, so a second run does not pile up output intents.
    root.replaceKey("/OutputIntents", intents);

    // Annotations must be printable in PDF/A.
    for (QPDFPageObjectHelper& seite : QPDFPageDocumentHelper(q).getAllPages()) {
      QPDFObjectHandle annots = seite.getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (int i = 0; i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        // 4 is the Print flag. The whole value is overwritten, so other flags go: 6 (Hidden and
        // Print) becomes 4. The handle refers to the object in the document, so nothing has to be
        // written back to the array.
        if (a.isDictionary()) a.replaceKey("/F", QPDFObjectHandle::newInteger(4));
      }
    }

    // What the document associated before: kept beside the new files.
    std::vector<QPDFObjectHandle> frueher;
    // Must be read before /AF is replaced below. Anything other than an array counts as no earlier
    // files.
    if (QPDFObjectHandle alt = root.getKey("/AF"); alt.isArray())
      for (int i = 0; i < alt.getArrayNItems(); ++i) frueher.push_back(alt.getArrayItem(i));
    std::vector<Anhang> dateien;
    // The invoice comes first and takes part in the duplicate check: a further attachment also
    // called xrechnung.xml makes the call fail.
    if (!xrechnungXML.empty())
      dateien.push_back({XRechnungDateiname, xrechnungXML, "text/xml", "Rechnungsdaten (XRechnung)", "Alternative"});
    dateien.insert(dateien.end(), anhaenge.begin(), anhaenge.end());
    if (!dateien.empty() || !frueher.empty()) {
      QPDFEmbeddedFileDocumentHelper efdh(q);
      QPDFObjectHandle af = QPDFObjectHandle::newArray();
      std::set<std::string> namen;
      for (const Anhang& a : dateien) namen.insert(a.Dateiname);
      for (QPDFObjectHandle& fs : frueher) {
        if (!fs.isDictionary()) continue;
        // An earlier file whose name is used again leaves the array here, and dateiEinbetten later
        // replaces its name tree entry. With xrechnung.xml and agb.pdf associated before and a new
        // invoice, the array becomes agb.pdf, xrechnung.xml.
        if (namen.count(QPDFFileSpecObjectHelper(fs).getFilename())) continue;
        af.appendItem(fs);
      }
      // The set now serves the duplicate check. Without clearing it, the very first new file would
      // be reported as a duplicate.
      namen.clear();
      for (const Anhang& a : dateien) {
        if (a.Dateiname.empty()) throw Error("Anhang ohne Dateinamen");
        if (!namen.insert(a.Dateiname).second) throw Error("Anhang „" + a.Dateiname + "“ ist doppelt");
        static const std::set<std::string> beziehungen = {"Data", "Source", "Alternative", "Supplement",
                                                          "Unspecified"};
        // The comparison is exact, so "data" or an empty string is rejected before it could become
        // a PDF name.
        if (!beziehungen.count(a.Beziehung)) throw Error("unbekannte Beziehung des Anhangs „" + a.Dateiname + "“");
        QPDFObjectHandle fsObj = dateiEinbetten(q, efdh, a, datum);
        // The name tree already refers to this same indirect object, so the relationship shows up
        // there as well as in /AF.
        fsObj.replaceKey("/AFRelationship", QPDFObjectHandle::newName("/" + a.Beziehung));
        af.appendItem(fsObj);
      }
      root.replaceKey("/AF", af);
    }

    return schreiben(q);
  } catch (const Error& e) {
    throw Error(std::string("PDF/A konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
  } catch (const std::exception& e) {
    throw Error(std::string("PDF/A konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
  }
}

bool HatXRechnung(const std::string& pdf) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("dokument", pdf.data(), pdf.size());
    QPDFEmbeddedFileDocumentHelper efdh(q);
    // Only the name in the embedded files tree counts; neither /AF nor the content of the file is
    // examined.
    return efdh.getEmbeddedFile(XRechnungDateiname) != nullptr;
  } catch (const std::exception& e) {
    throw Error(std::string("PDF nicht lesbar: ") + e.what(), std::current_exception());
  }
}

}  // namespace kh::pdfa
