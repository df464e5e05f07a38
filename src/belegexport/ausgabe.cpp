/*
 * Delivers the receipts of a Bestand period by period: into a local ZIP, into a storage target, or
 * as single e-mails. For each receipt the stored paths are resolved below the uploads folder,
 * missing files are requested from the generators, and the results come back with a message about
 * what could not be read. Runs to a target or by mail first take the profile's lease, then read
 * the log of each period and write to it after delivery; the local ZIP uses neither lease nor log.
 * Trouble with a single receipt goes into the Bericht, while an error that breaks off the work
 * becomes a LaufFehler carrying the Bericht so far.
 */
#include "belegexport/ausgabe.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "belegexport/profil.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/lease.h"
#include "uploadpath/uploadpath.h"
#include "steuerberater/steuerberater.h"
#include "ziplimit/schreiben.h"

namespace kh::belegexport {

namespace fs = std::filesystem;

namespace {

// The extension with its dot in lower case, or "." plus art if the last path segment has none.
// "a/Scan.PDF" gives ".pdf"; in "2024.01/scan" the last dot lies before the separator and belongs
// to the folder, so art decides.
std::string endung(const std::string& pfad, const std::string& art) {
  size_t trenner = pfad.find_last_of("/\\");
  size_t punkt = pfad.rfind('.');
  if (punkt == std::string::npos || (trenner != std::string::npos && punkt < trenner)) return "." + art;
  return toLower(pfad.substr(punkt));
}

// Names handed out within one target; every name handed out counts, so a
// name made unique can never be handed out twice.
struct namen {
  std::set<std::string> vergeben;
  // Returns the name unchanged at its first use and otherwise puts the suffix before the
  // extension. With suffix 17, three calls for "a/R1.pdf" give "a/R1.pdf", "a/R1_17.pdf" and
  // "a/R1_17_2.pdf". The comparison is case-sensitive.
  std::string eindeutig(const std::string& name, int64_t suffix) {
    if (vergeben.insert(name).second) return name;
    size_t trenner = name.find_last_of("/\\");
    size_t punkt = name.rfind('.');
    std::string stamm = name, ext;
    if (punkt != std::string::npos && (trenner == std::string::npos || punkt > trenner)) {
      stamm = name.substr(0, punkt);
      ext = name.substr(punkt);
    }
    std::string kandidat = stamm + "_" + std::to_string(suffix) + ext;
    // The insert is both test and reservation: the loop ends with the first candidate that was not
    // yet in the set, and that candidate is then taken.
    for (int n = 2; !vergeben.insert(kandidat).second; ++n)
      kandidat = stamm + "_" + std::to_string(suffix) + "_" + std::to_string(n) + ext;
    return kandidat;
  }
};

std::string pfadIn(const std::string& ordner, const std::string& name) { return ordner.empty() ? name : ordner + "/" + name; }

// The pointers lead into b.Belege, so the Bestand must outlive the result and its vector must not
// change meanwhile.
std::vector<const Beleg*> belegeDer(const Bestand& b, const std::string& periode) {
  std::vector<const Beleg*> out;
  for (const auto& x : b.Belege)
    if (x.Periode == periode) out.push_back(&x);
  return out;
}

// One log row to be written. The receipt is only borrowed and must still exist when protokollieren
// reads its kind, ID and month; art is the kind of file, or "mail" for a receipt sent by e-mail.
struct protokollEintrag {
  const Beleg* b;
  std::string art, name, hash;
};

// What the log says about the receipts of one period, read in one query.
struct protokollStand {
  // The file kind is not read. One logged file is therefore enough for a receipt to count as
  // transferred, and a logged mail counts just like a stored file.
  struct zeile {
    std::string kind;
    int64_t id;
    std::string period, name;
  };
  std::vector<zeile> zeilen;

  // Kind and ID are compared together because receipts of different kinds can share an ID. With
  // sofort a log entry under any month counts; without it, a receipt logged for one month is still
  // due when it turns up under another.
  bool bereits(const Beleg& b, bool sofort) const {
    for (const auto& z : zeilen)
      if (z.kind == b.Quelle && z.id == b.ID && (sofort || z.period == b.Monat)) return true;
    return false;
  }
  // The names logged for exactly this receipt and month, in the order of the log. They fill the
  // file column of the list for receipts that a run skips.
  std::vector<std::string> namenVon(const Beleg& b) const {
    std::vector<std::string> out;
    for (const auto& z : zeilen)
      if (z.kind == b.Quelle && z.id == b.ID && z.period == b.Monat) out.push_back(z.name);
    return out;
  }
};

// One run per profile at a time, across every server on the database: a
// lease in the database they share, renewed while the run works, beside the
// lock of its name. A run killed with its process frees the profile at once
// on any machine. A holder that gives no sign of life is named as such: no
// run does the work.
std::optional<db::Laufsperre> profilSperre(const db::DB& db, int64_t profil) {
  // An empty result means only that there is no stored profile to lock. A lease held elsewhere
  // ends in an exception, so callers need not test the result but must keep it alive for the whole
  // run.
  if (profil <= 0) return std::nullopt;
  const std::string name = "beleg_uebergabe_profil_" + std::to_string(profil);
  auto l = db::Laufsperre::Nehmen(db, name);
  if (l) return l;
  const db::Leasehalter h = db::Laufsperre::Halter(db, name);
  // A living holder gets its own exception type, so a caller can tell a run in progress from a
  // lease whose holder shows no sign of life.
  if (h.Lebt) throw LaeuftBereits("für dieses Profil läuft bereits eine Belegübergabe " + h.Wo());
  throw Error("Belegübergabe für dieses Profil nicht gestartet: sie " + h.Text());
}

protokollStand protokollLesen(const db::DB& db, int64_t profil, const std::vector<const Beleg*>& belege) {
  protokollStand st;
  // Without receipts the query would end in an empty "IN ()", which is not valid SQL on MariaDB,
  // so the early return is needed.
  if (profil <= 0 || belege.empty()) return st;
  // The set drops IDs that occur twice, for instance because two kinds share one. The query may
  // therefore return rows of the other kind, which bereits and namenVon sort out.
  std::set<int64_t> ids;
  for (const auto* b : belege) ids.insert(b->ID);
  std::string liste;
  for (int64_t id : ids) liste += (liste.empty() ? "" : ",") + std::to_string(id);
  try {
    for (const auto& r : db.query("SELECT `document_kind`, `document_id`, `period`, `file_name` FROM "
                                  "`tax_advisor_transfer_log` WHERE `transfer_id` = ? AND `document_id` IN (" +
                                      liste + ") ORDER BY `id`",
                                  {profil}))
      st.zeilen.push_back({r.get<std::string>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3)});
  } catch (const std::exception&) {
    rethrowWrapped("Übergabeprotokoll lesen");
  }
  return st;
}

}  // namespace

std::string hashVon(const std::string& bytes) { return sha256Hex(bytes); }

// Builds the one-line summary; skipped receipts, errors and target appear only if there are any.
// At most five messages are spelled out: with seven, the text ends in "(+2 weitere)".
std::string Bericht::Text() const {
  std::string t = std::to_string(Belege) + " Beleg(e), " + std::to_string(Dateien) + " Datei(en)";
  if (Uebersprungen > 0) t += ", " + std::to_string(Uebersprungen) + " bereits übertragen";
  if (Fehler > 0) t += ", " + std::to_string(Fehler) + " Fehler";
  if (!Ziel.empty()) t += " → " + Ziel;
  if (!Meldungen.empty()) {
    std::vector<std::string> erste(Meldungen.begin(), Meldungen.begin() + std::min<size_t>(5, Meldungen.size()));
    t += ". " + join(erste, "; ");
    if (Meldungen.size() > 5) t += " (+" + std::to_string(Meldungen.size() - 5) + " weitere)";
  }
  return t;
}

namespace {

// The place on disk of a stored path and its name below the uploads folder
// (for messages). A stored path that would climb out of the uploads folder
// is refused as such, not quietly read from somewhere else below it.
std::pair<fs::path, std::string> uploadOrt(const std::string& uploads, const std::string& gespeichert) {
  std::string roh = gespeichert;
  // Stored paths may carry backslashes and a leading "uploads/". Both are evened out before the
  // check, so "uploads\2024\a.pdf" is examined as "2024/a.pdf".
  for (char& c : roh)
    if (c == '\\') c = '/';
  if (startsWith(roh, "uploads/")) roh = roh.substr(8);
  // Normalising first exposes detours: "scans/../../x" becomes "../x" and is refused, while
  // "scans/../x" becomes "x" and passes.
  std::string norm = fs::path(roh).lexically_normal().string();
  if (roh.find('\0') != std::string::npos || startsWith(roh, "/") || norm == ".." || startsWith(norm, "../"))
    throw Error("Pfad außerhalb des Upload-Verzeichnisses");
  // Resolve works on the path as stored, not on the evened-out copy, so its result is checked
  // again against the uploads folder. An empty relative path means that the two have no common
  // base.
  fs::path basis = fs::absolute(uploads).lexically_normal();
  fs::path datei = fs::absolute(uploadpath::Resolve(uploads, gespeichert)).lexically_normal();
  fs::path rel = datei.lexically_relative(basis);
  std::string r = rel.string();
  if (rel.empty() || r == ".." || startsWith(r, "../")) throw Error("Pfad außerhalb des Upload-Verzeichnisses");
  return {datei, r};
}

}  // namespace

// Returns the absolute path after opening the file once as a test, so that an unreadable file is
// reported for its receipt and not only when an archive is written.
std::string Quellen::pfad(const std::string& gespeichert) const {
  auto [datei, rel] = uploadOrt(Uploads, gespeichert);
  std::error_code ec;
  std::ifstream in(datei, std::ios::binary);
  // On Linux a directory can be opened as a stream too, hence the extra test for a regular file.
  // The error_code overload keeps file system errors from throwing, so the message names just the
  // path below the uploads folder.
  if (!in || !fs::is_regular_file(datei, ec)) throw Error("Datei nicht lesbar: " + rel);
  return datei.string();
}

// Loads the whole file into memory. An empty file is no error and gives an empty string.
std::string Quellen::lesen(const std::string& gespeichert) const {
  auto [datei, rel] = uploadOrt(Uploads, gespeichert);
  std::ifstream in(datei, std::ios::binary);
  if (!in) throw Error("Datei nicht lesbar: " + rel);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw Error("Datei nicht lesbar: " + rel);
  return s.str();
}

// Returns the readable files of a receipt and a joined message about the others; it does not throw
// for a file that cannot be read. Generated paths are written into b, which is why the runs pass a
// copy of the receipt. With nurPfade the Daten of each file stay empty and only the path is
// filled.
std::pair<std::vector<Datei>, std::string> Quellen::Dateien(Beleg& b, bool pdf, bool xml, bool nurPfade) const {
  std::vector<std::string> meldungen;
  if (b.Quelle == "document") {
    // Generators run only for the kind "document", and only if the file is wanted and no path is
    // stored. A failure is logged and leaves the path empty, so the receipt can still go out with
    // its other file.
    if (pdf && b.PDFPfad.empty() && PDF) {
      try {
        b.PDFPfad = PDF(b.ID);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "PDF zu " + b.Nummer + " nicht erzeugt: " + e.what());
      }
    }
    if (xml && b.XMLPfad.empty() && XML && b.Typ != "self_billing") {
      try {
        b.XMLPfad = XML(b.ID);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "E-Rechnung zu " + b.Nummer + " nicht erzeugt: " + e.what());
      }
    }
  }
  std::vector<Datei> out;
  auto versuche = [&](const std::string& art, const std::string& pfad) {
    if (pfad.empty()) return;
    try {
      // Inside the lambda the parameter hides the method of the same name, so "this->" is needed
      // to call it.
      if (nurPfade)
        out.push_back(Datei{art, endung(pfad, art), "", this->pfad(pfad)});
      else
        out.push_back(Datei{art, endung(pfad, art), lesen(pfad), this->pfad(pfad)});
    } catch (const std::exception& e) {
      meldungen.push_back(b.TypText() + " " + b.Nummer + ": " + toUpper(art) + "-Datei nicht lesbar (" + e.what() +
                          ")");
    }
  };
  if (pdf) versuche("pdf", b.PDFPfad);
  if (xml) versuche("xml", b.XMLPfad);
  // If the wanted kinds yield nothing, the kind not asked for stands in: with only PDF wanted and
  // only an XML stored, the XML is delivered. This step uses stored paths and generates nothing.
  if (out.empty()) {
    if (!pdf) versuche("pdf", b.PDFPfad);
    if (!xml) versuche("xml", b.XMLPfad);
  }
  // Said only if no file was even tried; a failed read has already left its own message.
  if (out.empty() && meldungen.empty()) meldungen.push_back(b.TypText() + " " + b.Nummer + ": keine Belegdatei vorhanden");
  return {std::move(out), join(meldungen, "; ")};
}

namespace {

// One logged file of any receipt in that month is enough. Without a stored profile there is no log
// and the answer is no.
bool monatSchonUebertragen(const db::DB& DB, int64_t ProfilID, const std::string& monat) {
  if (ProfilID <= 0) return false;
  try {
    return DB.queryOpt("SELECT 1 FROM `tax_advisor_transfer_log` WHERE `transfer_id` = ? AND `period` = ? LIMIT 1",
                       {ProfilID, monat})
        .has_value();
  } catch (const std::exception&) {
    rethrowWrapped("Übergabeprotokoll lesen");
  }
}

// Writes the rows of one delivery in a single transaction, so either all of them are logged or
// none. Call it only after the files have arrived, since a logged receipt is skipped by later runs
// that want only new ones.
void protokollieren(const db::DB& DB, int64_t ProfilID, const std::string& zeit,
                    const std::vector<protokollEintrag>& eintraege) {
  if (ProfilID <= 0 || eintraege.empty()) return;
  try {
    // Two runs of different profiles may meet in the key's gaps on MariaDB:
    // the loser of such a deadlock writes again.
    db::mitWiederholung([&] {
      DB.transaction([&](db::Tx& tx) {
        for (const auto& e : eintraege) {
          // Deleting first makes a repeated transfer replace its old row. The same receipt keeps
          // one row per month and file kind, and repeating the whole block after a deadlock is
          // harmless.
          tx.exec("DELETE FROM `tax_advisor_transfer_log` WHERE `transfer_id` = ? AND `document_kind` = ? AND "
                  "`document_id` = ? AND `period` = ? AND `file_kind` = ?",
                  {ProfilID, e.b->Quelle, e.b->ID, e.b->Monat, e.art});
          tx.exec("INSERT INTO `tax_advisor_transfer_log` (`transfer_id`, `document_kind`, `document_id`, `period`, "
                  "`file_kind`, `file_name`, `file_hash`, `transferred_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {ProfilID, e.b->Quelle, e.b->ID, e.b->Monat, e.art, e.name, e.hash, zeit});
        }
      });
    });
  } catch (const std::exception&) {
    // The files are on the target; unlogged they would be sent again, so
    // the run stops here and reports the failure.
    rethrowWrapped("Übergabeprotokoll schreiben");
  }
}

}  // namespace

// The clock can be replaced through Uhr; file times, log times and names with a time in them all
// come from here.
std::chrono::system_clock::time_point Lauf::jetzt() const { return Uhr ? Uhr() : uhr::jetzt(); }

// Writes one archive for all periods, so the names are kept unique across the whole archive.
// Receipts sent before are included as well, since NurNeue is not consulted here.
Bericht Lauf::ZIP(const std::string& pfad, const Bestand& b) {
  Bericht ber;
  namen n;
  std::time_t t = std::chrono::system_clock::to_time_t(jetzt());
  try {
    ziplimit::Dateizip z(pfad);
    for (const auto& periode : b.Monate()) {
      std::map<std::string, std::vector<std::string>> geschrieben;
      for (const Beleg* bp : belegeDer(b, periode)) {
        Beleg beleg = *bp;
        std::string ordner = Muster.OrdnerFuer(periode, beleg.Art);
        std::string basis = Muster.DateiFuer(beleg);
        // The stored files go into the archive as they are, read only when
        // it is written.
        auto [dateien, meldung] = Quellen.Dateien(beleg, PDF, XML, true);
        if (!meldung.empty()) ber.melde(meldung);
        for (auto& d : dateien) {
          std::string name = n.eindeutig(pfadIn(ordner, basis + d.Endung), beleg.ID);
          z.dateiHinzufuegen(name, d.Pfad, t);
          ++ber.Dateien;
          geschrieben[beleg.Schluessel()].push_back(name);
        }
        if (!dateien.empty()) ++ber.Belege;
      }
      // The list is built after the period's receipts because it names the files under which each
      // was stored. Receipts without a file are listed too, with an empty last column.
      if (Liste) {
        std::vector<Beleg> alle;
        for (const Beleg* bp : belegeDer(b, periode)) alle.push_back(*bp);
        z.hinzufuegen(pfadIn(Muster.OrdnerFuer(periode, ""), "Belegliste_" + PeriodeDatei(periode) + ".csv"),
                      Belegliste(alle, geschrieben), t);
      }
    }
    if (b.Belege.empty()) ber.melde("Im Zeitraum gibt es keine Belege.");
    z.schliessen();
  } catch (const std::exception& e) {
    // The Bericht travels with the error, so the caller still learns what was done before the
    // break; the cause is kept as the current exception.
    throw LaufFehler(e.what(), ber, std::current_exception());
  }
  return ber;
}

Bericht Lauf::InAblage(backup::Ablage& ziel, const Bestand& b) {
  Bericht ber;
  ber.Ziel = ziel.Ziel();
  // Taken outside the try block, so LaeuftBereits reaches the caller as it is and not as a
  // LaufFehler. The lease lasts until the method returns.
  const auto sperre = profilSperre(DB, ProfilID);
  try {
    namen n;
    std::time_t t = std::chrono::system_clock::to_time_t(jetzt());
    for (const auto& periode : b.Monate()) {
      auto belege = belegeDer(b, periode);
      protokollStand stand = protokollLesen(DB, ProfilID, belege);
      std::map<std::string, std::vector<std::string>> geschrieben;
      std::vector<protokollEintrag> periodenProtokoll;
      std::vector<Beleg> kopien;
      // The log entries point into kopien, for archives until the upload at the end of the period.
      // Without the reserve a growing vector would move its elements and leave those pointers
      // dangling.
      kopien.reserve(belege.size());
      int64_t geliefert = 0;
      // The period's archive is written into a file of a private temporary
      // folder, its receipts read from their stored files only then, and
      // uploaded from there; the folder goes with everything in it.
      std::unique_ptr<steuerberater::Arbeitsordner> ordner;
      // Declared after the folder and therefore destroyed before it: the archive is gone before
      // its directory is removed, even on an exception.
      std::unique_ptr<ziplimit::Dateizip> archiv;
      std::string archivDatei;
      // Each period has its own archive, so names start afresh here, while n covers the whole
      // target.
      namen archivNamen;
      if (AlsZIP) {
        ordner = std::make_unique<steuerberater::Arbeitsordner>("");
        archivDatei = ordner->datei("Belege.zip");
        archiv = std::make_unique<ziplimit::Dateizip>(archivDatei);
      }
      for (const Beleg* bp : belege) {
        kopien.push_back(*bp);
        Beleg& beleg = kopien.back();
        if (NurNeue && ProfilID > 0 && stand.bereits(beleg, Sofort)) {
          ++ber.Uebersprungen;
          geschrieben[beleg.Schluessel()] = stand.namenVon(beleg);
          continue;
        }
        std::string basis = Muster.DateiFuer(beleg);
        std::string ordner = Muster.OrdnerFuer(periode, beleg.Art);
        auto [dateien, meldung] = Quellen.Dateien(beleg, PDF, XML);
        if (!meldung.empty()) ber.melde(meldung);
        if (dateien.empty()) continue;
        std::vector<protokollEintrag> eintraege;
        bool ok = true;
        for (auto& d : dateien) {
          // The hash must be taken before the archive branch gives up the bytes.
          std::string hash = hashVon(d.Daten);
          std::string name;
          if (AlsZIP) {
            std::string prefix = beleg.Art == "ausgang" ? "Ausgangsrechnungen/" : beleg.Art == "eingang" ? "Eingangsrechnungen/" : "";
            name = archivNamen.eindeutig(prefix + basis + d.Endung, beleg.ID);
            // Hashed now, held no longer: the archive reads the file again.
            std::string().swap(d.Daten);
            archiv->dateiHinzufuegen(name, d.Pfad, t);
          } else {
            name = n.eindeutig(pfadIn(ordner, basis + d.Endung), beleg.ID);
            try {
              ziel.Ablegen(name, d.Daten);
            } catch (const std::exception& e) {
              // A failed file ends this receipt but not the run. Nothing of the receipt is logged,
              // so a later run takes it up again.
              ++ber.Fehler;
              ber.melde(beleg.TypText() + " " + beleg.Nummer + ": " + e.what());
              ok = false;
              break;
            }
          }
          ++ber.Dateien;
          geschrieben[beleg.Schluessel()].push_back(name);
          eintraege.push_back({nullptr, d.Art, name, hash});
        }
        if (!ok) continue;
        ++ber.Belege;
        ++geliefert;
        // The entries were created with a null receipt; protokollieren dereferences it, so it has
        // to be set before they are passed on.
        for (auto& e : eintraege) e.b = &beleg;
        if (AlsZIP) {
          periodenProtokoll.insert(periodenProtokoll.end(), eintraege.begin(), eintraege.end());
        } else {
          // Logged as soon as its files are stored: an interrupted run
          // leaves exactly the receipts not yet logged for the next one.
          protokollieren(DB, ProfilID, ortszeit(jetzt()), eintraege);
        }
      }
      // If no receipt of the period was delivered, the archive is neither closed nor uploaded and
      // disappears with its folder.
      if (AlsZIP && geliefert > 0) {
        if (Liste) {
          std::vector<Beleg> alle;
          for (const Beleg* bp : belege) alle.push_back(*bp);
          archiv->hinzufuegen("Belegliste_" + PeriodeDatei(periode) + ".csv", Belegliste(alle, geschrieben), t);
        }
        archiv->schliessen();
        std::string name = "Belege_" + segment(Muster.Betrieb) + "_" + PeriodeDatei(periode);
        // Brings the start of the period into the form "2024-03" for the question to the log. For
        // a period longer than a month, only its first month is looked up.
        std::time_t start = std::chrono::system_clock::to_time_t(periodeStart(periode));
        std::tm st{};
        gmtime_r(&start, &st);
        char monat[16];
        std::snprintf(monat, sizeof monat, "%04d-%02d", st.tm_year + 1900, st.tm_mon + 1);
        // If that month has log entries already, the new archive gets a name of its own, such as
        // "…_Nachtrag_20240405-0930".
        if (monatSchonUebertragen(DB, ProfilID, monat)) {
          name += "_Nachtrag_" + uhr::zeitText(jetzt(), "%Y%m%d-%H%M");
        }
        // Searching from the start after each removal shrinks longer runs too: "A___B" becomes
        // "A__B" and then "A_B".
        size_t pos;
        while ((pos = name.find("__")) != std::string::npos) name.erase(pos, 1);
        std::string pfad = pfadIn(Muster.OrdnerFuer(periode, ""), name + ".zip");
        try {
          ziel.DateiAblegen(pfad, archivDatei);
        } catch (const std::exception& e) {
          ++ber.Fehler;
          // The receipts were counted when they entered the archive, so a failed upload takes them
          // back: of 12 counted with 4 in this archive, 8 remain. The log entries are dropped with
          // it, and the next period follows.
          ber.Belege -= geliefert;
          ber.melde("Archiv " + pfad + ": " + e.what());
          continue;
        }
        protokollieren(DB, ProfilID, ortszeit(jetzt()), periodenProtokoll);
      } else if (!AlsZIP && Liste && geliefert > 0) {
        std::vector<Beleg> alle;
        for (const Beleg* bp : belege) alle.push_back(*bp);
        // The receipts are stored and logged by now, so a list that cannot be stored leaves only a
        // message and does not count as an error.
        try {
          ziel.Ablegen(pfadIn(Muster.OrdnerFuer(periode, ""), "Belegliste_" + PeriodeDatei(periode) + ".csv"),
                       Belegliste(alle, geschrieben));
        } catch (const std::exception& e) {
          ber.melde("Belegliste " + periode + ": " + e.what());
        }
      }
    }
  } catch (const LaufFehler&) {
    throw;
  } catch (const std::exception& e) {
    throw LaufFehler(e.what(), ber, std::current_exception());
  }
  return ber;
}

// Sends one mail per receipt with a single attachment. The address depends on the direction:
// "eingang" goes to MailEingang, everything else to MailAusgang.
Bericht Lauf::PerMail(const Bestand& b) {
  Bericht ber;
  if (!Mail) throw LaufFehler("kein E-Mail-Versand verfügbar", ber);
  const auto sperre = profilSperre(DB, ProfilID);
  try {
    for (const auto& periode : b.Monate()) {
      auto belege = belegeDer(b, periode);
      protokollStand stand = protokollLesen(DB, ProfilID, belege);
      for (const Beleg* bp : belege) {
        Beleg beleg = *bp;
        std::string an = beleg.Art == "eingang" ? MailEingang : MailAusgang;
        // Without an address for its direction a receipt is left out silently; it counts neither
        // as skipped nor as an error.
        if (an.empty()) continue;
        if (NurNeue && ProfilID > 0 && stand.bereits(beleg, Sofort)) {
          ++ber.Uebersprungen;
          continue;
        }
        auto [dateien, meldung] = Quellen.Dateien(beleg, true, true);
        if (!meldung.empty()) ber.melde(meldung);
        if (dateien.empty()) continue;
        // The PDF is preferred; without one, the first file found is attached, for example the
        // XML.
        const Datei* anhang = &dateien.front();
        for (const auto& d : dateien)
          if (d.Art == "pdf") {
            anhang = &d;
            break;
          }
        std::string name = Muster.DateiFuer(beleg) + anhang->Endung;
        std::string datum = beleg.Datum.size() >= 10 ? datumDE(beleg.Datum) : beleg.Datum;
        std::string betreff = beleg.TypText() + " " + beleg.Nummer + " vom " + datum;
        std::string text = betreff + "\n" + beleg.Partner + "\nBrutto: " + betragText(beleg.Brutto) + " " +
                           beleg.Waehrung + "\nZuordnung: " + PeriodeText(periode) + " (" + beleg.Grund + ")\n";
        try {
          Mail(an, betreff, text, name, anhang->Daten);
        } catch (const std::exception& e) {
          ++ber.Fehler;
          ber.melde(beleg.TypText() + " " + beleg.Nummer + ": " + e.what());
          continue;
        }
        ++ber.Belege;
        ++ber.Dateien;
        // Logged after each mail, so a run that breaks off does not send the earlier ones again
        // when only new receipts are wanted. The file name column holds the address as well.
        protokollieren(DB, ProfilID, ortszeit(jetzt()), {{&beleg, "mail", an + ": " + name, hashVon(anhang->Daten)}});
      }
    }
  } catch (const LaufFehler&) {
    throw;
  } catch (const std::exception& e) {
    throw LaufFehler(e.what(), ber, std::current_exception());
  }
  std::string ziel = MailAusgang + ", " + MailEingang;
  // Strips commas and blanks at both ends. With only MailEingang set, the leading ", " disappears;
  // with neither set, nothing is left and the target stays empty.
  size_t a = ziel.find_first_not_of(", "), e = ziel.find_last_not_of(", ");
  ber.Ziel = a == std::string::npos ? "" : ziel.substr(a, e - a + 1);
  return ber;
}


// Forgets every transfer of the profile, so its next run treats all receipts as new.
void ProtokollLeeren(const db::DB& db, int64_t profilID) {
  db.exec("DELETE FROM `tax_advisor_transfer_log` WHERE `transfer_id` = ?", {profilID});
}

// Counts receipts per month, not files: one logged with PDF and XML counts once. If the log cannot
// be read the result is 0 with a warning, so 0 does not prove that the log is empty.
int64_t ProtokollAnzahl(const db::DB& db, int64_t profilID) {
  try {
    return db
        .queryRow("SELECT COUNT(*) FROM (SELECT DISTINCT `document_kind`, `document_id`, `period` FROM "
                  "`tax_advisor_transfer_log` WHERE `transfer_id` = ?) x",
                  {profilID})
        .get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Übergabeprotokoll zählen: ") + e.what());
    return 0;
  }
}

std::string csvFeld(const std::string& s) { return csvZelle(s); }

std::string Belegliste(const std::vector<Beleg>& belege, const std::map<std::string, std::vector<std::string>>& namen) {
  // The UTF-8 byte order mark lets spreadsheet programs such as Excel recognise the encoding of
  // the umlauts.
  std::string out = "\xEF\xBB\xBF";
  out += "Art;Belegtyp;Nummer;Belegdatum;Zuordnung;Zahlung;Partner;Netto;Umsatzsteuer;Brutto;Gezahlt im Monat;Währung;"
         "Status;Dateien\r\n";
  for (const auto& b : belege) {
    auto it = namen.find(b.Schluessel());
    // The order must match the fourteen headings above. An unknown direction, a paid amount of
    // zero and a receipt without files each give an empty cell, so the columns stay aligned;
    // several files share the last cell.
    std::vector<std::string> f = {b.Art == "ausgang" ? "Ausgang" : b.Art == "eingang" ? "Eingang" : "",
                                  b.TypText(),
                                  b.Nummer,
                                  b.Datum.size() >= 10 ? datumDE(b.Datum) : b.Datum,
                                  b.Grund,
                                  b.Zahlung,
                                  b.Partner,
                                  betragText(b.Netto),
                                  betragText(b.Steuer),
                                  betragText(b.Brutto),
                                  b.Gezahlt != 0 ? betragText(b.Gezahlt) : "",
                                  b.Waehrung,
                                  b.Storniert ? "storniert" : "",
                                  it == namen.end() ? "" : join(it->second, ", ")};
    for (size_t i = 0; i < f.size(); ++i) out += (i ? ";" : "") + csvFeld(f[i]);
    out += "\r\n";
  }
  return out;
}

}  // namespace kh::belegexport
