-- Article and variant numbers become unique regardless of case, as on
-- MariaDB. A database that already holds two numbers differing only in case
-- keeps them (the index cannot be built); the check of the structure
-- against a fresh installation then names the missing index.
-- guard: SELECT (SELECT COUNT(*) FROM sqlite_master WHERE `type` = 'index' AND `name` = 'uq_product_variants_sku_nocase') + (SELECT COUNT(*) FROM (SELECT 1 FROM `products` GROUP BY `sku` COLLATE NOCASE HAVING COUNT(*) > 1)) + (SELECT COUNT(*) FROM (SELECT 1 FROM `product_variants` GROUP BY `sku` COLLATE NOCASE HAVING COUNT(*) > 1))
CREATE UNIQUE INDEX IF NOT EXISTS `uq_products_sku_nocase` ON `products` (`sku` COLLATE NOCASE);
CREATE UNIQUE INDEX IF NOT EXISTS `uq_product_variants_sku_nocase` ON `product_variants` (`sku` COLLATE NOCASE);
