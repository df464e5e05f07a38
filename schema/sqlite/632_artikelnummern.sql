-- Article and variant numbers are unique regardless of case, as MariaDB's
-- case-insensitive collation has them: "abc-1" and "ABC-1" are one number.
CREATE UNIQUE INDEX IF NOT EXISTS `uq_products_sku_nocase` ON `products` (`sku` COLLATE NOCASE);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_product_variants_sku_nocase` ON `product_variants` (`sku` COLLATE NOCASE);
