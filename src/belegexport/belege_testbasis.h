#pragma once
// Receipts for the transfer tests: one business with sales documents and
// incoming invoices whose files lie below a temporary uploads folder, and a
// stored transfer profile.
#include <filesystem>
#include <optional>
#include <string>

#include "belegexport/profil.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "testutil/testutil.h"

namespace kh::belegexport::testbasis {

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

}  // namespace kh::belegexport::testbasis
