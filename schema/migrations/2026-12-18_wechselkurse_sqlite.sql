-- The table of the ECB reference rates for databases installed before it.
-- guard: SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'exchange_rates'
CREATE TABLE IF NOT EXISTS `exchange_rates` (
  `currency` CHAR(3) NOT NULL,
  `rate_date` DATE NOT NULL,
  `rate` DECIMAL(14,6) NOT NULL,
  `fetched_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`currency`, `rate_date`)
);

CREATE TRIGGER IF NOT EXISTS `trg_exchange_rates_ortszeit_ins` AFTER INSERT ON `exchange_rates` FOR EACH ROW
WHEN (NEW.`fetched_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `exchange_rates` SET
    `fetched_at` = CASE WHEN NEW.`fetched_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`fetched_at`, 'localtime') ELSE `fetched_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_exchange_rates_ortszeit_upd` AFTER UPDATE ON `exchange_rates` FOR EACH ROW
WHEN (NEW.`fetched_at` = CURRENT_TIMESTAMP AND NEW.`fetched_at` IS NOT OLD.`fetched_at`)
BEGIN
  UPDATE `exchange_rates` SET
    `fetched_at` = CASE WHEN NEW.`fetched_at` = CURRENT_TIMESTAMP AND NEW.`fetched_at` IS NOT OLD.`fetched_at` THEN datetime(NEW.`fetched_at`, 'localtime') ELSE `fetched_at` END
  WHERE rowid = NEW.rowid;
END;
