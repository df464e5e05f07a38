/*
 * Reads and writes what the `documents` table records about a document's files, links and state,
 * and compares the folder of issued files with those records. The small functions each send a
 * statement through the repository and fold NULL or a missing row into a plain value. The folder
 * check works on the database directly: it walks the files, matches unclaimed ones to locked
 * documents, and writes what it found only after the matching is done. It relies on the file names
 * that BelegPdfPraefix and the XRechnung name parser describe, so a change to the naming touches
 * both. Rules such as "only while unlocked" sit in the WHERE clauses, where a row that does not
 * qualify is left unchanged.
 */
#include "betriebe/belege/beleg_bezuege.h"

#include "betriebe/belege/forderungen_intern.h"
#include "db/inliste.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/log.h"
#include "common/strings.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe {

std::optional<BelegVerweis> BelegNummerLesen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r, "SELECT `id`, COALESCE(`document_number`, '') FROM `documents` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  return BelegVerweis{row->get<int64_t>(0), row->get<std::string>(1), ""};
}

// NULL and "" come back alike as "", and a NULL lock counts as unlocked. The empty optional is
// kept for a missing row, so a caller can tell "no PDF yet" from "no such document".
std::optional<BelegPdfAblage> BelegPdfAblageLesen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r,
                        "SELECT COALESCE(`pdf_path`, ''), COALESCE(`pdf_sha256`, ''), COALESCE(`is_locked`, 0), "
                        "COALESCE(`ubl_sha256`, ''), COALESCE(`cii_sha256`, '') FROM `documents` WHERE `id` = ?",
                        {id});
  if (!row) return std::nullopt;
  return BelegPdfAblage{row->get<std::string>(0), row->get<std::string>(1), row->get<int64_t>(2) != 0,
                        row->get<std::string>(3), row->get<std::string>(4)};
}

void BelegDateienVermerken(const DocumentRepository& r, int64_t id, const BelegDateienVermerk& v) {
  // With nothing to record the SET list would be empty and the statement invalid SQL, so the call
  // ends here.
  if (v.leer()) return;
  std::vector<std::string> teile;
  db::Params p;
  // Pairs each column with a pointer to its optional, so no string is copied. With only PdfPfad
  // and UblSha256 set, the statement becomes SET `pdf_path` = ?, `ubl_sha256` = ? and the other
  // two columns keep their values. The column names come from this fixed list, only the values are
  // bound.
  for (const auto& [spalte, wert] : {std::pair{"pdf_path", &v.PdfPfad}, {"pdf_sha256", &v.PdfSha256},
                                     {"ubl_sha256", &v.UblSha256}, {"cii_sha256", &v.CiiSha256}})
    if (*wert) {
      teile.push_back(std::string("`") + spalte + "` = ?");
      // The first star follows the pointer, the second takes the value out of the optional. An
      // optional that holds "" counts as set and is written.
      p.emplace_back(**wert);
    }
  // The id is bound last because its placeholder stands behind those of the SET list.
  p.emplace_back(id);
  fzExec(r, "UPDATE `documents` SET " + join(teile, ", ") + " WHERE `id` = ?", p);
}

// A missing document and a NULL column both answer false.
bool BelegSummenAusBrutto(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r, "SELECT COALESCE(`totals_from_gross`, 0) FROM `documents` WHERE `id` = ?", {id});
  return row && row->get<int64_t>(0) != 0;
}

// Replaces path and checksum together in one statement, whatever stood there before, so the two
// keep describing the same file.
void BelegPdfVermerken(const DocumentRepository& r, int64_t id, const std::string& pfad, const std::string& sha256) {
  fzExec(r, "UPDATE `documents` SET `pdf_path` = ?, `pdf_sha256` = ? WHERE `id` = ?", {pfad, sha256, id});
}

// The NULL test is part of the update itself: a checksum that is already recorded stays, even when
// two callers arrive at the same time.
void BelegPdfPruefsummeNachtragen(const DocumentRepository& r, int64_t id, const std::string& sha256) {
  fzExec(r, "UPDATE `documents` SET `pdf_sha256` = ? WHERE `id` = ? AND `pdf_sha256` IS NULL", {sha256, id});
}

// Only a credit note looks at storno: ("credit_note", true) gives "Stornorechnung_", ("invoice",
// true) still gives "Rechnung_", as does any kind not named here. AusgabeordnerPruefen rebuilds
// file names from these prefixes, so after changing one it no longer recognises PDFs kept under
// the old name.
std::string BelegPdfPraefix(const std::string& art, bool storno) {
  if (art == "offer") return "Angebot_";
  if (art == "credit_note") return storno ? "Stornorechnung_" : "Korrekturrechnung_";
  if (art == "self_billing") return "Gutschrift_";
  if (art == "delivery_note") return "Lieferschein_";
  return "Rechnung_";
}

// Compares the path as text, so it must be spelled as it is stored. The receipts are asked only
// when no document has the path.
bool BelegDateiVergeben(const DocumentRepository& r, const std::string& pfad) {
  if (fzQueryOpt(r, "SELECT 1 FROM `documents` WHERE `pdf_path` = ? OR `xrechnung_path` = ? LIMIT 1", {pfad, pfad}))
    return true;
  return fzQueryOpt(r, "SELECT 1 FROM `receipts` WHERE `file_path` = ? LIMIT 1", {pfad}).has_value();
}

namespace {
// Any syntax other than "cii" means the UBL column. As the result is one of two literals, the
// callers can put it into their SQL without the argument's own text ever getting there.
const char* xrechnungSpalte(const std::string& syntax) { return syntax == "cii" ? "cii_sha256" : "ubl_sha256"; }
}  // namespace

// "" covers three cases alike: the document is missing, the column is NULL, or it holds an empty
// string.
std::string XRechnungPruefsummeLesen(const DocumentRepository& r, int64_t id, const std::string& syntax) {
  auto row = fzQueryOpt(r, std::string("SELECT COALESCE(`") + xrechnungSpalte(syntax) + "`, '') FROM `documents` WHERE "
                        "`id` = ?", {id});
  return row ? row->get<std::string>(0) : "";
}

void XRechnungPruefsummeVermerken(const DocumentRepository& r, int64_t id, const std::string& syntax,
                                  const std::string& sha256) {
  fzExec(r, std::string("UPDATE `documents` SET `") + xrechnungSpalte(syntax) + "` = ? WHERE `id` = ?", {sha256, id});
}

// The prefix goes into LIKE as it is, so a `%` or `_` in it acts as a wildcard. Rows with a NULL
// path match no pattern and drop out, and UNION returns a path that several rows name only once.
std::vector<std::string> VergebeneBelegDateien(const db::DB& db, const std::string& praefix) {
  std::vector<std::string> out;
  const std::string muster = praefix + "%";
  db.each("SELECT `pdf_path` FROM `documents` WHERE `pdf_path` LIKE ? UNION SELECT `xrechnung_path` FROM `documents` "
          "WHERE `xrechnung_path` LIKE ? UNION SELECT `file_path` FROM `receipts` WHERE `file_path` LIKE ?",
          {muster, muster, muster}, [&](const db::Row& row) { out.push_back(row.get<std::string>(0)); });
  return out;
}


namespace {

// What a kept XRechnung's name says: "xrechnung_<number>_<syntax>_<id>.xml"
// names its document and syntax; the names kept before the id was part of
// it ("xrechnung_<number>_<syntax>.xml") only the syntax (those the
// download finds by the number).
struct XRechnungName {
  // 0 means that the name carries no document id.
  int64_t Beleg = 0;
  std::string Syntax;  // "ubl", "cii", or "" when the name is none of these
};
// Takes the name apart from its end, because the number in the middle may contain underscores
// itself. "xrechnung_A_7_ubl_42.xml" gives document 42 and "ubl"; "xrechnung_A_7_ubl.xml" gives
// "ubl" and no document; "xrechnung_A_7.xml" ends in digits without a syntax before them and gives
// neither.
XRechnungName xrechnungName(const std::string& name) {
  XRechnungName x;
  if (!name.starts_with("xrechnung_") || !name.ends_with(".xml")) return x;
  const std::string stamm = name.substr(0, name.size() - 4);
  const auto strich = stamm.rfind('_');
  // Nothing follows the last underscore, as in "xrechnung_.xml".
  if (strich == std::string::npos || strich + 1 >= stamm.size()) return x;
  const std::string letztes = stamm.substr(strich + 1);
  if (letztes == "ubl" || letztes == "cii") {
    x.Syntax = letztes;
    return x;
  }
  // At most 18 digits fit into int64_t whatever their value, so the stoll below can neither
  // overflow nor meet a character it cannot read.
  if (letztes.size() > 18 || letztes.find_first_not_of("0123456789") != std::string::npos) return x;
  const auto davor = strich > 0 ? stamm.rfind('_', strich - 1) : std::string::npos;
  if (davor == std::string::npos) return x;
  const std::string syntax = stamm.substr(davor + 1, strich - davor - 1);
  if (syntax != "ubl" && syntax != "cii") return x;
  x.Syntax = syntax;
  x.Beleg = std::stoll(letztes);
  return x;
}

// An empty file gives an empty string, one that cannot be opened gives no value. Binary mode
// leaves line ends untouched, so that a checksum over the result is the checksum of the file.
std::optional<std::string> dateiInhalt(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return bytes;
}

// The first day of the month after "YYYY/MM" as "YYYY-MM-DD"; "" when the
// folder is no month.
std::pair<std::string, std::string> monatsGrenzen(const std::string& ordner) {
  // Returns a half-open range: "2024/05" gives 2024-05-01 and 2024-06-01, the second day no longer
  // belonging to the month. Two empty strings mean that the folder is not a month.
  int jahr = 0;
  unsigned monat = 0;
  char rest = 0;
  // The %c must find nothing: in "2024/1x" it reads the x, sscanf reports three fields and the
  // folder is refused. The length test refuses "2024/5" and deeper folders such as "2024/05/alt".
  if (ordner.size() != 7 || std::sscanf(ordner.c_str(), "%4d/%2u%c", &jahr, &monat, &rest) != 2 || monat < 1 ||
      monat > 12)
    return {};
  char von[16], bis[16];
  std::snprintf(von, sizeof von, "%04d-%02u-01", jahr, monat);
  // December rolls over into the next year: "2024/12" ends at 2025-01-01.
  std::snprintf(bis, sizeof bis, "%04d-%02u-01", monat == 12 ? jahr + 1 : jahr, monat == 12 ? 1u : monat + 1);
  return {von, bis};
}

// The names a PDF file may stand for: its stem, and the stem without a
// "_<n>" that a second file of the same name got.
std::vector<std::string> pdfStaemme(const std::string& name) {
  // "Rechnung_A7_2.pdf" gives "Rechnung_A7_2" and "Rechnung_A7". Both are needed, since the name
  // alone does not tell whether the 2 belongs to the number or was added for a second file.
  // Anything that is not a PDF gives an empty list and so matches no document.
  std::vector<std::string> out;
  if (!name.ends_with(".pdf") || name.size() <= 4) return out;
  const std::string stamm = name.substr(0, name.size() - 4);
  out.push_back(stamm);
  const auto strich = stamm.rfind('_');
  if (strich != std::string::npos && strich + 1 < stamm.size() &&
      stamm.find_first_not_of("0123456789", strich + 1) == std::string::npos)
    out.push_back(stamm.substr(0, strich));
  return out;
}

}  // namespace

// Runs in a fixed order: clear cut-off writes, sort each file of the invoices folder, match the
// unclaimed PDFs month by month, write the records, log. With aendern false the same sorting and
// matching runs, but the steps that change or log something are passed over.
AusgabeordnerBefund AusgabeordnerPruefen(const db::DB& db, const std::string& uploadsDir, bool aendern) {
  namespace fs = std::filesystem;
  AusgabeordnerBefund b;
  // Clears both folders, while the walk below covers the invoices folder only. Without aendern
  // this step is skipped and JuengsterRest stays empty.
  if (aendern)
    for (const char* art : {"betriebe/invoices", "betriebe/dunnings"})
      for (auto& p : uploadpath::SchreibresteEntfernen(uploadsDir, art, std::chrono::seconds(60), &b.JuengsterRest))
        b.Entfernt.push_back(std::move(p));
  const std::string basis = uploadpath::Static("betriebe/invoices", "");
  const fs::path wurzel = uploadpath::Resolve(uploadsDir, basis);
  std::error_code ec;
  if (!fs::is_directory(wurzel, ec)) return b;
  // Holds the recorded paths in their stored spelling, read once before the walk so that each file
  // costs a set lookup instead of a query.
  std::unordered_set<std::string> vergeben;
  for (auto& p : VergebeneBelegDateien(db, basis)) vergeben.insert(std::move(p));
  // The final documents with the XRechnung checksums they lack: read once,
  // when the first kept XRechnung that names a document is met.
  struct Final {
    bool OhneUbl = false, OhneCii = false;
    std::string Nummer;
  };
  std::unordered_map<int64_t, Final> finale;
  bool finaleGeladen = false;
  struct Nachtrag {
    int64_t Beleg;
    std::string Spalte, Pfad, Sha256, Nummer;
  };
  std::vector<Nachtrag> nachtraege;
  // Files no document records, by their month folder: perhaps the PDF of a
  // final document whose record an output cut off.
  std::map<std::string, std::vector<std::string>> ohneJeMonat;
  fs::recursive_directory_iterator it(wurzel, fs::directory_options::skip_permission_denied, ec), ende;
  // ec belongs to the walk: an error while advancing ends it, and the files seen up to then are
  // still processed. Each file has its own e2, so trouble with one file does not stop the rest.
  for (; !ec && it != ende; it.increment(ec)) {
    std::error_code e2;
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(e2) || name.starts_with(".")) continue;
    const std::string relativ = fs::relative(it->path(), wurzel, e2).generic_string();
    // Rebuilds the path as the database stores it: the base followed by the part below the root
    // with forward slashes. It has to match that spelling exactly, or a recorded file would count
    // as unclaimed.
    const std::string gespeichert = basis + relativ;
    const auto groesse = it->file_size(e2);
    // A file whose size cannot be read is passed over, so that it does not reach the branch below
    // that removes empty files.
    if (e2) continue;
    const XRechnungName xml = xrechnungName(name);
    if (xml.Beleg > 0 && !finaleGeladen) {
      db.each("SELECT `id`, CASE WHEN COALESCE(`ubl_sha256`, '') = '' THEN 1 ELSE 0 END, CASE WHEN "
              "COALESCE(`cii_sha256`, '') = '' THEN 1 ELSE 0 END, COALESCE(`document_number`, '') FROM `documents` "
              "WHERE `is_locked` = 1",
              {}, [&](const db::Row& r) {
                finale[r.get<int64_t>(0)] = {r.get<int64_t>(1) != 0, r.get<int64_t>(2) != 0, r.get<std::string>(3)};
              });
      finaleGeladen = true;
    }
    // Only locked documents are in finale. An XRechnung that names a draft or a document that no
    // longer exists therefore finds nothing here.
    const auto fin = xml.Beleg > 0 ? finale.find(xml.Beleg) : finale.end();
    // A file counts as issued in three cases: its path is recorded, its name carries the id of a
    // locked document, or it has the older name with a syntax but no id. The last case cannot be
    // tied to a document here, so such a file is kept without being reported as unclaimed.
    const bool eigen = vergeben.count(gespeichert) || fin != finale.end() || (xml.Beleg == 0 && !xml.Syntax.empty());
    if (eigen) {
      // An empty issued file is reported and left in place. It must not reach the checksum step,
      // which would record the hash of no content as the issued state.
      if (groesse == 0) {
        b.Leer.push_back(gespeichert);
        continue;
      }
      // The XRechnung of a final document without its checksum: the file
      // as it stands becomes the one issued, as its download would take it.
      if (fin != finale.end() && (xml.Syntax == "cii" ? fin->second.OhneCii : fin->second.OhneUbl)) {
        if (auto bytes = dateiInhalt(it->path()))
          nachtraege.push_back({xml.Beleg, xml.Syntax == "cii" ? "cii_sha256" : "ubl_sha256", gespeichert,
                                sha256Hex(*bytes), fin->second.Nummer});
        else if (aendern)
          log::line(log::kWarnung, "Ausgestellte Datei nicht lesbar: " + gespeichert);
      }
      continue;
    }
    // An empty file that nothing claims is removed, but only with aendern; otherwise it does not
    // appear in the finding. A removal that fails is logged and not counted as removed.
    if (groesse == 0) {
      if (!aendern) continue;
      fs::remove(it->path(), e2);
      if (e2) log::line(log::kFehler, "Leere Datei " + gespeichert + " nicht entfernt: " + e2.message());
      else b.Entfernt.push_back(gespeichert);
      continue;
    }
    // "2024/05/Rechnung_A7.pdf" is put aside under "2024/05" for the matching below. Files
    // directly in the root have no month, and unclaimed XRechnung files are never a document's
    // PDF, so both are reported at once.
    const auto schraeg = relativ.rfind('/');
    if (xml.Syntax.empty() && !name.starts_with("xrechnung_") && schraeg != std::string::npos)
      ohneJeMonat[relativ.substr(0, schraeg)].push_back(gespeichert);
    else
      b.OhneBeleg.push_back(gespeichert);
  }
  if (ec) log::line(log::kFehler, "Ablage der ausgestellten Belege: " + ec.message());
  // A PDF no document records is a final document's own when it lies in
  // the month folder of the document's date under the document's name and
  // no other document without PDF of that folder has that name; else it
  // stays named.
  for (const auto& [ordner, dateien] : ohneJeMonat) {
    // For a folder that is no month both bounds are empty, no documents are read, and its files
    // all end up in OhneBeleg.
    const auto [von, bis] = monatsGrenzen(ordner);
    std::map<std::string, std::vector<std::pair<int64_t, std::string>>> staemme;
    // Fetches the locked documents of the month that have no PDF. The join to the parent tells
    // whether the parent names this document as its cancellation, which decides between the two
    // credit note prefixes; as a LEFT JOIN it also keeps documents without a parent.
    if (!von.empty())
      db.each("SELECT d.`id`, d.`document_type`, COALESCE(d.`document_number`, ''), CASE WHEN "
              "p.`cancelled_by_document_id` = d.`id` THEN 1 ELSE 0 END FROM `documents` d LEFT JOIN `documents` p ON "
              "p.`id` = d.`parent_document_id` WHERE d.`is_locked` = 1 AND COALESCE(d.`pdf_path`, '') = '' AND "
              "d.`document_date` >= ? AND d.`document_date` < ?",
              {von, bis}, [&](const db::Row& r) {
                const std::string nummer = r.get<std::string>(2);
                // The key is the stem the document's PDF should have. Different numbers can become
                // the same text once sanitized, so each key holds a list.
                staemme[BelegPdfPraefix(r.get<std::string>(1), r.get<int64_t>(3) != 0) +
                        uploadpath::SanitizeDocumentNumber(nummer)]
                    .push_back({r.get<int64_t>(0), nummer});
              });
    std::map<int64_t, std::vector<std::string>> jeBeleg;  // document → the files that may be its PDF
    std::map<int64_t, std::string> nummern;
    for (const auto& pfad : dateien) {
      std::vector<std::pair<int64_t, std::string>> kandidaten;
      for (const auto& stamm : pdfStaemme(pfad.substr(pfad.rfind('/') + 1)))
        if (auto s = staemme.find(stamm); s != staemme.end())
          kandidaten.insert(kandidaten.end(), s->second.begin(), s->second.end());
      // Only a single candidate is accepted. If documents A7 and A7_2 both lack their PDF,
      // "Rechnung_A7_2.pdf" fits either of them and is reported instead of being assigned by
      // guess.
      if (kandidaten.size() != 1) {
        b.OhneBeleg.push_back(pfad);
        continue;
      }
      jeBeleg[kandidaten.front().first].push_back(pfad);
      nummern[kandidaten.front().first] = kandidaten.front().second;
    }
    for (const auto& [beleg, pfade] : jeBeleg) {
      std::optional<std::string> bytes;
      // The reverse must hold as well: when "Rechnung_A7.pdf" and "Rechnung_A7_2.pdf" both lead to
      // document A7, neither is chosen and bytes stays empty. A file that cannot be opened ends
      // the same way, and its path is reported.
      if (pfade.size() == 1) bytes = dateiInhalt(uploadpath::Resolve(uploadsDir, pfade.front()));
      if (!bytes) {
        b.OhneBeleg.insert(b.OhneBeleg.end(), pfade.begin(), pfade.end());
        continue;
      }
      nachtraege.push_back({beleg, "pdf_path", pfade.front(), sha256Hex(*bytes), nummern[beleg]});
    }
  }
  for (const auto& n : nachtraege) {
    if (aendern) {
      // Only where the document still lacks it: a record made meanwhile stands.
      const bool pdf = n.Spalte == "pdf_path";
      const db::ExecResult e =
          pdf ? db.exec("UPDATE `documents` SET `pdf_path` = ?, `pdf_sha256` = ? WHERE `id` = ? AND `is_locked` = 1 "
                        "AND COALESCE(`pdf_path`, '') = ''",
                        {n.Pfad, n.Sha256, n.Beleg})
              : db.exec("UPDATE `documents` SET `" + n.Spalte + "` = ? WHERE `id` = ? AND `is_locked` = 1 AND "
                        "COALESCE(`" + n.Spalte + "`, '') = ''",
                        {n.Sha256, n.Beleg});
      // No row changed means that the document has got its record since it was read, or is no
      // longer locked; the file is then not listed as recorded. This also settles two files for
      // the same document and syntax: the first one is written, the second finds the column
      // filled.
      if (e.rowsAffected == 0) continue;
      log::line(log::kHinweis, "Ausgestellte Datei einer abgebrochenen Ausgabe für Beleg " + n.Nummer +
                                   " vermerkt: " + n.Pfad);
    }
    b.Nachgetragen.push_back(n.Pfad + " (" + n.Nummer + ")");
  }
  // From here on there is only logging. The lists in the result stay complete, while the log is
  // cut to 20 names of removed files and 50 lines for each of the other two lists.
  if (!aendern) return b;
  if (!b.Entfernt.empty())
    log::line(log::kHinweis, std::to_string(b.Entfernt.size()) + " Rest(e) abgebrochener Ausgaben entfernt: " +
                                 join(std::vector<std::string>(b.Entfernt.begin(),
                                                               b.Entfernt.begin() + std::min<size_t>(b.Entfernt.size(), 20)),
                                      ", "));
  for (size_t i = 0; i < b.Leer.size() && i < 50; ++i)
    log::line(log::kFehler, "Ausgestellte Datei ist leer (wird nicht ausgegeben): " + b.Leer[i]);
  for (size_t i = 0; i < b.OhneBeleg.size() && i < 50; ++i)
    log::line(log::kWarnung, "Datei ohne Beleg im Ablageordner (bitte prüfen): " + b.OhneBeleg[i]);
  // With 73 unclaimed files the log names 50 and this line accounts for the other 23.
  if (b.OhneBeleg.size() > 50)
    log::line(log::kWarnung, "… und " + std::to_string(b.OhneBeleg.size() - 50) + " weitere Datei(en) ohne Beleg");
  return b;
}

// The month is compared with the first seven characters of the date, so it must look like
// "2024-05". The statement names each kind of document; a new kind has to be added there, or its
// documents are not found.
bool AndererFinalerBelegMitNummer(const DocumentRepository& r, const std::string& nummer, int64_t id,
                                  const std::string& monat) {
  // Of any business and any kind: asked with every column of the unique
  // key (business, kind, number), the kinds as a table of their own, so
  // that both engines look the number up in it once per business and kind
  // instead of reading every document.
  auto row = fzQueryOpt(r,
                        "SELECT COUNT(*) FROM `betriebe` b JOIN (SELECT 'offer' AS `art` UNION ALL SELECT "
                        "'order_confirmation' UNION ALL SELECT 'delivery_note' UNION ALL SELECT 'invoice' UNION ALL "
                        "SELECT 'credit_note' UNION ALL SELECT 'self_billing' UNION ALL SELECT 'dunning' UNION ALL "
                        "SELECT 'receipt_voucher') k JOIN `documents` d ON d.`betrieb_id` = b.`id` AND "
                        "d.`document_type` = k.`art` AND d.`document_number` = ? WHERE d.`is_locked` = 1 AND d.`id` <> ? "
                        "AND SUBSTR(d.`document_date`, 1, 7) = ?",
                        {nummer, id, monat});
  return row && row->get<int64_t>(0) != 0;
}

// A path that two documents share belongs to neither, so both get "". A missing document and a
// NULL path give "" as well.
std::string EigeneXRechnungAblage(const DocumentRepository& r, int64_t id) {
  auto eigen = fzQueryOpt(r,
                          "SELECT COALESCE(`xrechnung_path`, '') FROM `documents` WHERE `id` = ? AND NOT EXISTS "
                          "(SELECT 1 FROM `documents` o WHERE o.`xrechnung_path` = `documents`.`xrechnung_path` "
                          "AND o.`id` <> `documents`.`id`)",
                          {id});
  return eigen ? eigen->get<std::string>(0) : "";
}

void XRechnungAblageVermerken(const DocumentRepository& r, int64_t id, const std::string& pfad) {
  fzExec(r, "UPDATE `documents` SET `xrechnung_path` = ? WHERE `id` = ?", {pfad, id});
}

void AlsGedrucktVermerken(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `printed_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {id});
}

void AlsHeruntergeladenVermerken(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `downloaded_at` = CURRENT_TIMESTAMP WHERE `id` = ?", {id});
}

// The second condition makes repeated calls harmless: once the flag is 0 no row changes.
void NichtMehrVorlaeufig(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `is_provisional` = 0 WHERE `id` = ? AND `is_provisional` = 1", {id});
}

BelegTeile BelegTeileLesen(const DocumentRepository& r, int64_t id, int64_t customerID, bool entwurf) {
  // The parts of every document first; a draft's own parts (what ties its
  // lines, what its customer may have billed on it) only for a document
  // that can still change: a final page shows none of them, and each
  // question costs the database its own plan.
  std::string sql =
      "SELECT EXISTS (SELECT 1 FROM `dunnings` WHERE `document_id` = ?), "
      "EXISTS (SELECT 1 FROM `rental_settlements` WHERE `document_id` = ?), "
      "EXISTS (SELECT 1 FROM `document_attachments` WHERE `document_id` = ?), "
      "EXISTS (SELECT 1 FROM `shipping_label_claims` WHERE `document_id` = ?) OR "
      "EXISTS (SELECT 1 FROM `shipping_shipments` WHERE `document_id` = ?), "
      "EXISTS (SELECT 1 FROM `customer_sepa_mandates` WHERE `customer_id` = ?), "
      "EXISTS (SELECT 1 FROM `shop_orders` WHERE `document_id` = ?), "
      "EXISTS (SELECT 1 FROM `document_down_payments` WHERE `final_document_id` = ?), "
      "EXISTS (SELECT 1 FROM `dunning_blocks` WHERE `document_id` = ?)";
  // Nine values for eight result columns, because the shipping column asks two tables. The order
  // follows the placeholders, with the customer in sixth place for the mandates.
  db::Params p{id, id, id, id, id, customerID, id, id, id};
  if (entwurf) {
    sql +=
        ", EXISTS (SELECT 1 FROM `document_down_payments` WHERE `down_payment_document_id` = ?) OR "
        "EXISTS (SELECT 1 FROM `project_invoice_items` WHERE `document_id` = ?), "
        "EXISTS (SELECT 1 FROM `subscription_invoice_items` WHERE `document_id` = ?), "
        "EXISTS (SELECT 1 FROM `documents` WHERE `customer_id` = ? AND `invoice_kind` = "
        "'down_payment' AND `document_type` = 'invoice' AND `id` <> ?), "
        "EXISTS (SELECT 1 FROM `subscriptions` WHERE `customer_id` = ? AND `status` IN ('aktiv', "
        "'offen', 'gekuendigt')), "
        "EXISTS (SELECT 1 FROM `rental_contracts` WHERE `customer_id` = ? AND `status` IN ('active', "
        "'returned')), "
        "EXISTS (SELECT 1 FROM `customer_discounts` WHERE `customer_id` = ?)";
    // These follow the placeholders of the draft part. The fourth and fifth belong together: down
    // payment invoices of this customer other than this document.
    p.insert(p.end(), {id, id, id, customerID, id, customerID, customerID, customerID});
  }
  auto row = fzQueryOpt(r, sql, p);
  BelegTeile t;
  // The flags start out as true, so without a result each part counts as present and nothing is
  // hidden from the page.
  if (!row) return t;
  t.Mahnungen = row->get<int64_t>(0) != 0;
  t.Miete = row->get<int64_t>(1) != 0;
  t.Anhaenge = row->get<int64_t>(2) != 0;
  t.Versand = row->get<int64_t>(3) != 0;
  t.Mandate = row->get<int64_t>(4) != 0;
  t.ShopAuftrag = row->get<int64_t>(5) != 0;
  t.Abzuege = row->get<int64_t>(6) != 0;
  t.Mahnsperre = row->get<int64_t>(7) != 0;
  // For a final document the draft flags keep their default of true, which here means "not asked"
  // and not "found".
  if (!entwurf) return t;
  t.AboZeitraeume = row->get<int64_t>(9) != 0;
  // Joins three flags already read with column 8, which covers down payments billed elsewhere and
  // project entries. AboZeitraeume has to be set before this line.
  t.Verknuepft = t.Abzuege || t.Miete || t.AboZeitraeume || row->get<int64_t>(8) != 0;
  t.KundenAnzahlungen = row->get<int64_t>(10) != 0;
  t.KundenAbos = row->get<int64_t>(11) != 0;
  t.KundenMieten = row->get<int64_t>(12) != 0;
  t.KundenRabatte = row->get<int64_t>(13) != 0;
  return t;
}

std::vector<BelegBuchungszeile> BuchungenDesBelegs(const DocumentRepository& r, int64_t id,
                                             std::optional<int64_t> stornoID, bool zahlungen, bool anzahlung) {
  // One statement, a part for each kind of source: the document's own
  // postings, its payments' postings (through the payments of the
  // document), the reversal's postings. Each part is read through the
  // posting source index; an OR of the parts would read the whole ledger.
  // The parts never meet: their sources or kinds differ.
  static const std::string spalten =
      "SELECT b.`id`, COALESCE(b.`booking_number`, ''), COALESCE(b.`description`, ''), b.`amount`, "
      "COALESCE(b.`source_type`, ''), COALESCE(b.`debit_account_id`, 0), COALESCE(da.`account_number`, ''), "
      "COALESCE(da.`name`, ''), COALESCE(b.`credit_account_id`, 0), COALESCE(ca.`account_number`, ''), "
      "COALESCE(ca.`name`, ''), b.`booking_date` ";
  // Postings without an account on one side are kept by the LEFT JOIN and show 0 and "" there.
  // Both texts expect the postings under the alias b, so each part of the statement has to use it.
  static const std::string konten =
      "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
      "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` ";
  std::string sql =
      spalten + "FROM `bookings` b " + konten +
      "WHERE b.`source_id` = ? AND b.`source_type` IN ('invoice_receivable', 'invoice_receivable_reverse', "
      "'invoice_output_vat', 'invoice_output_vat_reverse', 'invoice_write_off', 'invoice_write_off_vat', "
      "'invoice_down_payment_release', 'invoice_down_payment_release_vat', 'self_billing_expense', "
      "'self_billing_input_vat', 'self_billing_reverse_charge', 'self_billing_eu_acquisition', "
      "'invoice_margin_vat', 'invoice_down_payment', 'invoice_down_payment_vat', 'invoice_down_payment_refund', "
      "'invoice_down_payment_refund_vat') ";
  // From here each optional part appends its SQL and its value together, which keeps values and
  // placeholders in the same order.
  db::Params p{id};
  // A down payment's money goes back on its credit notes: their refunds are
  // part of its history.
  if (anzahlung) {
    sql += "UNION ALL " + spalten + "FROM `documents` g JOIN (SELECT 'invoice_down_payment_refund' AS `art` UNION ALL "
           "SELECT 'invoice_down_payment_refund_vat') k JOIN `bookings` b ON b.`source_type` = k.`art` AND "
           "b.`source_id` = g.`id` " + konten + "WHERE g.`parent_document_id` = ? AND g.`document_type` = "
           "'credit_note' ";
    p.push_back(id);
  }
  // A document without payments has no payment postings: that part is
  // left out.
  if (zahlungen) {
    sql += "UNION ALL " +
      // The kinds of the payments' postings as a table of their own: MariaDB
      // then finds each posting through the index (kind and source), where
      // an IN list on the index's first column made it read the ledger whole.
      spalten + "FROM `payments` p JOIN (SELECT 'invoice_payment' AS `art` UNION ALL SELECT 'invoice_skonto' "
      "UNION ALL SELECT 'self_billing_payment') k JOIN `bookings` b ON b.`source_type` = k.`art` AND "
      "b.`source_id` = p.`id` " + konten + "WHERE p.`document_id` = ?";
    p.push_back(id);
  }
  // A stornoID equal to the document itself is ignored: the first part already reads the reversal
  // postings of id, and UNION ALL would show them twice.
  if (stornoID && *stornoID > 0 && *stornoID != id) {
    sql += " UNION ALL " + spalten + "FROM `bookings` b " + konten +
           "WHERE b.`source_id` = ? AND b.`source_type` IN ('invoice_receivable_reverse', "
           "'invoice_output_vat_reverse', 'invoice_down_payment_release_reverse', "
           "'invoice_down_payment_release_vat_reverse')";
    p.push_back(*stornoID);
  }
  // Sorts by position, as the statement is a union: column 12 is the booking date, column 1 the
  // id. The date is selected for this alone and not copied into the result. A column inserted into
  // spalten shifts these positions and the indexes below.
  sql += " ORDER BY 12, 1";
  std::vector<BelegBuchungszeile> out;
  for (const auto& row : fzQuery(r, sql, p)) {
    BelegBuchungszeile z;
    z.ID = row.get<int64_t>(0);
    z.BookingNumber = row.get<std::string>(1);
    z.Description = row.get<std::string>(2);
    z.Amount = row.get<double>(3);
    z.SourceType = row.get<std::string>(4);
    z.DebitAccountID = row.get<int64_t>(5);
    z.DebitNumber = row.get<std::string>(6);
    z.DebitName = row.get<std::string>(7);
    z.CreditAccountID = row.get<int64_t>(8);
    z.CreditNumber = row.get<std::string>(9);
    z.CreditName = row.get<std::string>(10);
    out.push_back(std::move(z));
  }
  return out;
}

// An invoice line can name the delivery note directly or through `document_items_sources`. Because
// both are asked with EXISTS, an invoice with many matching lines is still one row.
std::optional<BelegVerweis> ErsteRechnungZumLieferschein(const DocumentRepository& r, int64_t lieferschein) {
  auto row = fzQueryOpt(
      r,
      "SELECT x.`id`, x.`document_number` FROM `documents` x WHERE x.`document_type` = 'invoice' AND (EXISTS "
      "(SELECT 1 FROM `document_items` i WHERE i.`document_id` = x.`id` AND i.`source_document_id` = ?) OR EXISTS "
      "(SELECT 1 FROM `document_items` i JOIN `document_items_sources` q ON q.`document_item_id` = i.`id` "
      "WHERE i.`document_id` = x.`id` AND q.`source_document_id` = ?)) ORDER BY x.`id` LIMIT 1",
      {lieferschein, lieferschein});
  if (!row) return std::nullopt;
  return BelegVerweis{row->get<int64_t>(0), row->get<std::string>(1), ""};
}

std::vector<BelegKopf> BelegKoepfe(const DocumentRepository& r, const std::vector<int64_t>& ids,
                                   std::optional<int64_t> betriebID) {
  std::vector<BelegKopf> out;
  // An empty IN list is not valid SQL, so no ids means no query.
  if (ids.empty()) return out;
  std::string sql =
      "SELECT `id`, `document_type`, COALESCE(`document_number`, ''), `betrieb_id`, CASE WHEN COALESCE(`is_locked`, "
      "0) = 0 AND `status` = 'draft' THEN 1 ELSE 0 END FROM `documents` WHERE `id` IN (";
  db::Params p;
  // The values of the ids have to enter p before the business, since their placeholders come
  // first. Ids that do not exist are simply absent, so the result can be shorter than ids and must
  // be matched by ID, not by position.
  sql += db::inListe(ids, p) + ")";
  if (betriebID) {
    sql += " AND `betrieb_id` = ?";
    p.push_back(*betriebID);
  }
  sql += " ORDER BY `id`";
  for (const auto& row : fzQuery(r, sql, p))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<int64_t>(3),
                   row.get<int64_t>(4) != 0});
  return out;
}


// The lock is tested in the update itself, so a document locked just before stays untouched. The
// caller is not told whether a row changed.
void EntwurfKundeSetzen(const DocumentRepository& r, int64_t id, int64_t customerID) {
  fzExec(r, "UPDATE `documents` SET `customer_id` = ? WHERE `id` = ? AND `is_locked` = 0", {customerID, id});
}

void EntwurfEpcQrVorgabe(const DocumentRepository& r, int64_t id) {
  fzExec(r, "UPDATE `documents` SET `epc_qr_enabled` = NULL WHERE `id` = ? AND `is_locked` = 0", {id});
}

std::optional<int64_t> BetriebDesBelegs(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r, "SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  // A document whose business is NULL gives 0, which keeps it apart from a missing document.
  return row->opt<int64_t>(0).value_or(0);
}

Gesamtrabatt GesamtrabattLesen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r,
                        "SELECT COALESCE(`global_discount_type`, ''), COALESCE(`global_discount_value`, 0) FROM "
                        "`documents` WHERE `id` = ?",
                        {id});
  // An empty kind is a valid answer meaning "no discount", so a missing document cannot be
  // reported through the return value.
  if (!row) throw db::NoRows();
  return {row->get<std::string>(0), row->get<double>(1)};
}

// The first sending turns a NULL counter into 1. Time and address are overwritten, so only the
// latest sending can be read back, while the counter covers them all.
void AlsVersendetVermerken(const DocumentRepository& r, int64_t id, const std::string& an) {
  fzExec(r,
         "UPDATE `documents` SET `email_sent_at` = CURRENT_TIMESTAMP, `email_sent_to` = ?, "
         "`email_sent_count` = COALESCE(`email_sent_count`, 0) + 1 WHERE `id` = ?",
         {an, id});
}

int64_t OffeneAusgangsbelege(const DocumentRepository& r, int64_t betriebID) {
  auto row = fzQueryOpt(r,
                        "SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ? AND `is_locked` = 1 AND "
                        "`document_type` IN ('invoice', 'credit_note') AND `status` IN ('open', 'sent', "
                        "'partially_paid', 'overdue')",
                        {betriebID});
  return row ? row->get<int64_t>(0) : 0;
}

// Given 5 (locked), 7 (locked) and 9 (unlocked), the result is 7, 5, 9: the lock decides first,
// then the higher id.
std::vector<int64_t> FolgebelegeDerArt(const DocumentRepository& r, int64_t id, const std::string& art) {
  std::vector<int64_t> out;
  for (const auto& row : fzQuery(r,
                                 "SELECT `id` FROM `documents` WHERE `parent_document_id` = ? AND `document_type` = ? "
                                 "ORDER BY `is_locked` DESC, `id` DESC",
                                 {id, art}))
    out.push_back(row.get<int64_t>(0));
  return out;
}

}  // namespace kh::betriebe
