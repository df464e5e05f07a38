-- The receipts of stock movements for databases installed before them.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'stock_movement_receipts'
CREATE TABLE IF NOT EXISTS `stock_movement_receipts` (
  `movement_id` INT NOT NULL PRIMARY KEY,
  `file_name` VARCHAR(120) NOT NULL UNIQUE,
  FOREIGN KEY (`movement_id`) REFERENCES `stock_movements` (`id`) ON DELETE CASCADE
);
