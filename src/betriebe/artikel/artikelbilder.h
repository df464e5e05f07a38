#pragma once
// Pictures of an article and of its variants, up to four per target: the
// upload is checked and decoded, stored as a large JPEG and a thumbnail
// below the uploads folder, and recorded in `product_images`.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct ProductImage {
  int64_t ID = 0;
  int64_t ProductID = 0;
  std::optional<int64_t> VariantID;  // none: a picture of the article itself
  int64_t Position = 0;              // 1 to 4 within its target; 1 is the primary picture
  std::string FilePath;              // "uploads/…_main.jpg"
  std::optional<std::string> ThumbPath;
  std::optional<std::string> AltText;
  bool IsPrimary = false;
  std::optional<int64_t> Width, Height, FileSize;  // of the large version
  std::string CreatedAt;
};

class ImageRepository {
 public:
  ImageRepository(db::DB db, std::string uploadsDir) : DB(std::move(db)), UploadsDir(std::move(uploadsDir)) {}

  // The article's own pictures first, then those of its variants by variant
  // id, each group by position.
  std::vector<ProductImage> ListForProduct(int64_t productID) const;

  // Stores the uploaded picture for the article (variantID <= 0) or one of
  // its variants and returns the new row's id. The stream is read up to the
  // size limit of the image layer. Uploads to one article are serialised,
  // so that two of them never take the same position or file names.
  int64_t Store(std::istream& datei, int64_t productID, int64_t variantID, const std::string& altText) const;

  // The stored paths of a picture (the thumbnail's "" when it has none);
  // none for an unknown picture.
  struct Pfade {
    std::string Datei, Vorschau;
  };
  std::optional<Pfade> PfadeZu(int64_t imageID) const;

  // Deletes the picture with its two files; returns its article's id.
  int64_t Delete(int64_t imageID) const;

  // The most pictures per target, and the boxes of the two versions.
  static constexpr int MaxBilder = 4;
  static constexpr int GrossKante = 1200;
  static constexpr int ThumbKante = 240;
  static constexpr int JPEGQualitaet = 85;

  db::DB DB;
  std::string UploadsDir;

 private:
  int64_t countForTarget(db::Session& s, int64_t productID, int64_t variantID) const;
  int64_t nextFreePosition(db::Session& s, int64_t productID, int64_t variantID) const;
};

}  // namespace kh::betriebe
