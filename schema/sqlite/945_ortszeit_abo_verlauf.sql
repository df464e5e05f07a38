-- Time stamps of the subscription history and the billed periods in local
-- time, as everywhere else.
CREATE TRIGGER IF NOT EXISTS `trg_subscription_history_ortszeit_ins` AFTER INSERT ON `subscription_history` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `subscription_history` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_subscription_invoice_items_ortszeit_ins` AFTER INSERT ON `subscription_invoice_items` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `subscription_invoice_items` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
