-- ---------------------------------------------------------------------------
-- Incoming invoices: the daily euro reference rates of the European Central
-- Bank from which the monthly averages of foreign-currency invoices come.
-- ---------------------------------------------------------------------------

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
