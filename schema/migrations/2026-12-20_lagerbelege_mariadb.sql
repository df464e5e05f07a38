-- The receipts of stock movements for databases installed before them.
-- guard: SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'stock_movement_receipts'
CREATE TABLE IF NOT EXISTS `stock_movement_receipts` (
  `movement_id` INT UNSIGNED NOT NULL PRIMARY KEY,
  `file_name` VARCHAR(120) NOT NULL,
  UNIQUE KEY `uq_smr_file` (`file_name`),
  CONSTRAINT `fk_smr_movement` FOREIGN KEY (`movement_id`) REFERENCES `stock_movements` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
