#pragma once
// Receipts for the transfer tests: one business with sales documents and
// incoming invoices whose files lie below a temporary uploads folder, and a
// stored transfer profile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "belegexport/profil.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "mail/testserver.h"
#include "backup/ablage.h"
#include "settings/settings.h"
#include "testutil/testutil.h"

namespace kh::belegexport::testbasis {

// The test servers listen on loopback and folder targets lie in temporary
// folders: the administrators' settings allow both.
inline void freigeben(const db::DB& db,
                      const std::string& wurzel = std::filesystem::temp_directory_path().string()) {
  settings::Set(db, "outbound_internal_hosts", "1");
  settings::Set(db, backup::kOrdnerWurzelSchluessel, wurzel);
}

struct Belege {
  std::optional<betriebe::testbasis::Frisch> f;
  std::optional<betriebe::testbasis::MariaFrisch> m;
  db::DB db;
  testutil::TempDir uploads;
  int64_t betrieb = 0;

  Belege() : f(std::in_place) {
    db = f->db;
    anlegen();
  }
  explicit Belege(const testutil::MariaDBServer& s) : m(std::in_place, s) {
    db = m->db;
    anlegen();
  }
  void anlegen() {
    freigeben(db);
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Tischlerei Nord");
    db.exec("UPDATE `betriebe` SET `slug` = 'tischlerei-nord' WHERE `id` = ?", {betrieb});
  }

  // A finalised invoice with a stored PDF whose content names it.
  int64_t rechnung(const std::string& nr, const std::string& datum, double brutto = 119,
                   const std::string& typ = "invoice") {
    std::string pfad = "uploads/betriebe/invoices/" + nr + ".pdf";
    std::filesystem::create_directories(uploads.path() / "betriebe" / "invoices");
    testutil::writeFile(uploads.path() / "betriebe" / "invoices" / (nr + ".pdf"), "%PDF-1.4 " + nr);
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`is_locked`, `locked_at`, `total_gross`, `subtotal_net`, `tax_total`, `pdf_path`) VALUES (?, ?, ?, ?, "
              "1, ?, ?, ?, ?, ?)",
              {betrieb, typ, nr, datum, datum + " 10:00:00", brutto, brutto / 1.19, brutto - brutto / 1.19, pfad})
        .lastInsertId;
  }

  int64_t eingang(const std::string& nr, const std::string& datum, bool mitDatei = true,
                  const std::string& gebucht = "") {
    std::string pfad;
    if (mitDatei) {
      pfad = "uploads/incoming/" + nr + ".pdf";
      std::filesystem::create_directories(uploads.path() / "incoming");
      testutil::writeFile(uploads.path() / "incoming" / (nr + ".pdf"), "%PDF-1.4 ER " + nr);
    }
    return db
        .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`source_format`, `status`, `total_gross`, `pdf_path`, `booked_at`) VALUES (?, 'Holz GmbH', ?, ?, "
              "'manual', 'booked', 50, ?, ?)",
              {betrieb, nr, datum, pfad.empty() ? db::Value() : db::Value(pfad),
               gebucht.empty() ? db::Value(datum + " 12:00:00") : db::Value(gebucht)})
        .lastInsertId;
  }

  // n invoices "RE-1" … of the day with stored files of random (so
  // incompressible) bytes of the given size.
  void grosseRechnungen(int n, size_t groesse, const std::string& datum) {
    std::mt19937_64 zufall(7);
    std::string daten(groesse, '\0');
    for (int i = 1; i <= n; ++i) {
      const std::string nr = "RE-" + std::to_string(i);
      rechnung(nr, datum);
      for (size_t k = 0; k + 8 <= daten.size(); k += 8) {
        uint64_t z = zufall();
        std::memcpy(daten.data() + k, &z, 8);
      }
      testutil::writeFile(uploads.path() / "betriebe" / "invoices" / (nr + ".pdf"), daten);
    }
  }

  Profil profil(const std::string& zielart, const std::string& pfad = "") {
    Profil p;
    p.BetriebID = betrieb;
    p.Name = "Steuerbüro " + zielart;
    p.Zielart = zielart;
    p.Pfad = pfad;
    p.XML = false;
    if (zielart == "email") {
      p.MailAusgang = "ausgang@upload.example";
      p.MailEingang = "eingang@upload.example";
    }
    ProfilSpeichern(db, std::string(64, 'a'), p, std::nullopt, false);
    return p;
  }
};

// The entries of an archive as Python's zipfile reads them, after its
// integrity test: one line "name sha256-of-bytes" each, in archive order.
inline std::string zipInhalt(const std::string& zip) {
  int status = -1;
  std::string aus = mail::test::ausgabe(
      "/usr/bin/python3 -c 'import sys, zipfile, hashlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist(): print(i.filename, hashlib.sha256(z.read(i)).hexdigest())\n' '" +
          zip + "'",
      &status);
  EXPECT_EQ(status, 0) << aus;
  return aus;
}

}  // namespace kh::belegexport::testbasis
