#include "betriebe/artikel/artikelbilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <istream>
#include <set>

#include "betriebe/stamm/wiederholung.h"
#include "bilder/bilder.h"
#include "common/error.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

namespace fs = std::filesystem;

const char* const kBildFormatFehler =
    "Bildformat nicht unterstützt. Erlaubt: JPG, PNG, GIF, WebP-Import via Standardformate";
const char* const kBildSpalten =
    "SELECT `id`, `product_id`, `variant_id`, `position`, `file_path`, `thumb_path`, `alt_text`, `is_primary`, "
    "`width`, `height`, `file_size`, `created_at` FROM `product_images`";

db::Value nzImg(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// The condition and parameters that pick one target of an article.
std::string zielBedingung(int64_t variantID) {
  return variantID > 0 ? "`product_id` = ? AND `variant_id` = ?" : "`product_id` = ? AND `variant_id` IS NULL";
}
db::Params zielParameter(int64_t productID, int64_t variantID) {
  return variantID > 0 ? db::Params{productID, variantID} : db::Params{productID};
}

// The whole upload, refused as soon as it passes the image layer's limit.
std::string bildLesen(std::istream& in) {
  std::string out;
  char buf[65536];
  while (in.read(buf, sizeof buf), in.gcount() > 0) {
    out.append(buf, size_t(in.gcount()));
    if (out.size() > bilder::MaxBytes) throw Error(kBildFormatFehler);
  }
  if (in.bad()) throw Error(kBildFormatFehler);
  return out;
}

// The folders below the uploads folder, each new one with 0755.
void ordnerAnlegen(const fs::path& basis, const fs::path& ordner) {
  std::error_code ec;
  fs::path p = basis;
  for (const auto& teil : ordner.lexically_relative(basis)) {
    p /= teil;
    if (fs::is_directory(p, ec)) continue;
    if (!fs::create_directory(p, ec) && ec)
      throw Error("Zielverzeichnis konnte nicht angelegt werden: " + ec.message());
    fs::permissions(p, fs::perms(0755), ec);
  }
}

// Writes the bytes to a new or truncated file with 0644, never through a
// symbolic link.
void dateiSchreiben(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw Error(std::strerror(errno));
  bool ok = ::fchmod(fd, 0644) == 0;
  for (size_t n = 0; ok && n < bytes.size();) {
    ssize_t w = ::write(fd, bytes.data() + n, bytes.size() - n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      n += size_t(w);
  }
  int fehler = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    fehler = errno;
  }
  if (!ok) throw Error(std::strerror(fehler ? fehler : EIO));
}

void entfernen(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Holds back every other upload or deletion of the article's pictures until
// the transaction ends. SQLite's write transaction holds the whole database
// already; MariaDB locks the article's row. False when the article is gone.
bool artikelSperren(db::Session& s, int64_t productID) {
  std::string sql = "SELECT `id` FROM `products` WHERE `id` = ?";
  if (s.dialect() == db::kMariaDB) sql += " FOR UPDATE";
  return s.queryOpt(sql, {productID}).has_value();
}

// The two picture versions, encoded before any folder or file is made.
struct Fassungen {
  std::string gross, thumb;
  bilder::Groesse grossMasse;
};

Fassungen fassungenMachen(const std::string& bytes) {
  std::optional<bilder::Bild> bild;
  try {
    bild = bilder::Bild::Dekodieren(bytes);
  } catch (const bilder::BildFehler& e) {
    // Too large is its own reason, not an unknown format.
    if (e.art == bilder::BildFehler::Art::ZuGross) throw Invalid(e.what());
    throw Error(kBildFormatFehler, std::current_exception());
  }
  Fassungen f;
  try {
    auto g = bild->Eingepasst(ImageRepository::GrossKante, ImageRepository::GrossKante);
    f.grossMasse = g.groesse();
    f.gross = g.JPEG(ImageRepository::JPEGQualitaet);
  } catch (const std::exception&) {
    rethrowWrapped("Bild konnte nicht gespeichert werden");
  }
  try {
    // From the decoded picture, not from the large version.
    f.thumb =
        bild->Eingepasst(ImageRepository::ThumbKante, ImageRepository::ThumbKante).JPEG(ImageRepository::JPEGQualitaet);
  } catch (const std::exception&) {
    rethrowWrapped("Thumbnail konnte nicht gespeichert werden");
  }
  return f;
}

}  // namespace

std::optional<ImageRepository::Pfade> ImageRepository::PfadeZu(int64_t imageID) const {
  auto row = DB.queryOpt("SELECT `file_path`, COALESCE(`thumb_path`, '') FROM `product_images` WHERE `id` = ?", {imageID});
  if (!row) return std::nullopt;
  return Pfade{row->get<std::string>(0), row->get<std::string>(1)};
}

std::vector<ProductImage> ImageRepository::ListForProduct(int64_t productID) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string(kBildSpalten) +
                        " WHERE `product_id` = ? ORDER BY CASE WHEN `variant_id` IS NULL THEN 0 ELSE 1 END, "
                        "`variant_id`, `position`, `id`",
                    {productID});
  } catch (const std::exception&) {
    rethrowWrapped("Artikelbilder konnten nicht geladen werden");
  }
  std::vector<ProductImage> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.opt<int64_t>(2), r.get<int64_t>(3), r.get<std::string>(4),
                   r.opt<std::string>(5), r.opt<std::string>(6), r.get<int64_t>(7) != 0, r.opt<int64_t>(8),
                   r.opt<int64_t>(9), r.opt<int64_t>(10), r.get<std::string>(11)});
  return out;
}

int64_t ImageRepository::countForTarget(db::Session& s, int64_t productID, int64_t variantID) const {
  return s
      .queryRow("SELECT COUNT(*) FROM `product_images` WHERE " + zielBedingung(variantID),
                zielParameter(productID, variantID))
      .get<int64_t>(0);
}

int64_t ImageRepository::nextFreePosition(db::Session& s, int64_t productID, int64_t variantID) const {
  std::set<int64_t> belegt;
  for (const auto& r : s.query("SELECT `position` FROM `product_images` WHERE " + zielBedingung(variantID),
                               zielParameter(productID, variantID))) {
    belegt.insert(r.get<int64_t>(0));
  }
  for (int64_t p = 1; p <= MaxBilder; ++p)
    if (!belegt.count(p)) return p;
  return MaxBilder;
}

int64_t ImageRepository::Store(std::istream& datei, int64_t productID, int64_t variantID,
                               const std::string& altText) const {
  if (variantID < 0) variantID = 0;
  // Article, variant and the limit are checked in the transaction below;
  // checking them first spares decoding an upload that cannot be stored.
  auto pruefen = [&](db::Session& s) {
    if (!artikelSperren(s, productID)) throw NotFound("Artikel nicht gefunden");
    if (variantID > 0 &&
        !s.queryOpt("SELECT `id` FROM `product_variants` WHERE `id` = ? AND `product_id` = ?", {variantID, productID}))
      throw NotFound("Variante nicht gefunden");
    if (countForTarget(s, productID, variantID) >= MaxBilder)
      throw Error("maximal " + std::to_string(MaxBilder) + " Bilder je Artikel/Variante erlaubt");
  };
  {
    db::Session s = DB.conn();
    pruefen(s);
  }
  // The slow part runs outside the transaction: decoding and both scalings.
  Fassungen f = fassungenMachen(bildLesen(datei));

  const std::string ziel = variantID > 0 ? "v" + std::to_string(variantID) : "p";
  const auto jetzt = uhr::jetzt();
  return mitWiederholung([&] {
    fs::path gross, thumb;
    try {
      return DB.transaction([&](db::Tx& tx) {
        pruefen(tx);
        int64_t pos = nextFreePosition(tx, productID, variantID);
        const std::string stamm = "p" + std::to_string(productID) + "_" + ziel + "_" + std::to_string(pos);
        std::string grossPfad = uploadpath::Dated("betriebe/products", stamm + "_main.jpg", jetzt);
        std::string thumbPfad = uploadpath::Dated("betriebe/products", stamm + "_thumb.jpg", jetzt);
        fs::path basis(UploadsDir);
        fs::path g = uploadpath::Resolve(basis, grossPfad), t = uploadpath::Resolve(basis, thumbPfad);
        ordnerAnlegen(basis, g.parent_path());
        try {
          dateiSchreiben(g, f.gross);
        } catch (const std::exception&) {
          entfernen(g);
          rethrowWrapped("Bild konnte nicht gespeichert werden");
        }
        gross = g;
        try {
          dateiSchreiben(t, f.thumb);
        } catch (const std::exception&) {
          entfernen(t);
          rethrowWrapped("Thumbnail konnte nicht gespeichert werden");
        }
        thumb = t;
        std::error_code ec;
        auto groesse = fs::file_size(g, ec);
        int64_t id = 0;
        try {
          id = tx.exec(
                     "INSERT INTO `product_images` (`product_id`, `variant_id`, `position`, `file_path`, "
                     "`thumb_path`, `alt_text`, `is_primary`, `width`, `height`, `file_size`) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {productID, variantID > 0 ? db::Value(variantID) : db::Value(), pos, grossPfad, thumbPfad,
                      nzImg(altText), pos == 1, f.grossMasse.Breite, f.grossMasse.Hoehe,
                      ec ? int64_t(0) : int64_t(groesse)})
                   .lastInsertId;
        } catch (const std::exception&) {
          rethrowWrapped("Artikelbild konnte nicht gespeichert werden");
        }
        return id;
      });
    } catch (...) {
      // Nothing of a failed upload stays on disk; the files are its own,
      // since no other upload to the article runs meanwhile.
      if (!gross.empty()) entfernen(gross);
      if (!thumb.empty()) entfernen(thumb);
      throw;
    }
  });
}

int64_t ImageRepository::Delete(int64_t imageID) const {
  std::optional<db::Row> r;
  r = DB.queryOpt("SELECT `product_id` FROM `product_images` WHERE `id` = ?", {imageID});
  if (!r) throw NotFound("Bild nicht gefunden");
  const int64_t productID = r->get<int64_t>(0);
  return mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      artikelSperren(tx, productID);
      auto zeile = tx.queryOpt("SELECT `file_path`, `thumb_path` FROM `product_images` WHERE `id` = ?", {imageID});
      if (!zeile) throw NotFound("Bild nicht gefunden");
      // The row goes first: a picture whose row could not be deleted keeps
      // its files, so that no row is left pointing at nothing.
      try {
        tx.exec("DELETE FROM `product_images` WHERE `id` = ?", {imageID});
      } catch (const std::exception&) {
        rethrowWrapped("Bild konnte nicht gelöscht werden");
      }
      fs::path basis(UploadsDir);
      for (int i = 0; i < 2; ++i) {
        std::string pfad = zeile->get<std::string>(i);
        if (!pfad.empty()) entfernen(uploadpath::Resolve(basis, pfad));
      }
      return productID;
    });
  });
}

}  // namespace kh::betriebe
