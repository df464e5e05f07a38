-- ---------------------------------------------------------------------------
-- Receipts of manual stock movements: the stored file belongs to exactly one
-- movement, so that its download is checked against that movement's
-- warehouse and business (the movement's note is free text and proves
-- nothing).
-- ---------------------------------------------------------------------------
CREATE TABLE IF NOT EXISTS `stock_movement_receipts` (
  `movement_id` INT UNSIGNED NOT NULL PRIMARY KEY,
  `file_name` VARCHAR(120) NOT NULL,
  UNIQUE KEY `uq_smr_file` (`file_name`),
  CONSTRAINT `fk_smr_movement` FOREIGN KEY (`movement_id`) REFERENCES `stock_movements` (`id`) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
