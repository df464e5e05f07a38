-- ---------------------------------------------------------------------------
-- Local time for the statement import runs, SEPA exports, planned transfers,
-- earlier PayPal import and SumUp settings (see 920_ortszeit.sql).
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_bank_imports_ortszeit_ins` AFTER INSERT ON `bank_imports` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `bank_imports` SET
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_imports_ortszeit_upd` AFTER UPDATE ON `bank_imports` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
BEGIN
  UPDATE `bank_imports` SET
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at` THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_import_dismissed_ortszeit_ins` AFTER INSERT ON `bank_import_dismissed` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `bank_import_dismissed` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_import_dismissed_ortszeit_upd` AFTER UPDATE ON `bank_import_dismissed` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `bank_import_dismissed` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_import_rules_ortszeit_ins` AFTER INSERT ON `bank_import_rules` FOR EACH ROW
WHEN (NEW.`last_used_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `bank_import_rules` SET
    `last_used_at` = CASE WHEN NEW.`last_used_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_used_at`, 'localtime') ELSE `last_used_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_import_rules_ortszeit_upd` AFTER UPDATE ON `bank_import_rules` FOR EACH ROW
WHEN (NEW.`last_used_at` = CURRENT_TIMESTAMP AND NEW.`last_used_at` IS NOT OLD.`last_used_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `bank_import_rules` SET
    `last_used_at` = CASE WHEN NEW.`last_used_at` = CURRENT_TIMESTAMP AND NEW.`last_used_at` IS NOT OLD.`last_used_at` THEN datetime(NEW.`last_used_at`, 'localtime') ELSE `last_used_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sepa_exports_ortszeit_ins` AFTER INSERT ON `sepa_exports` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `sepa_exports` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sepa_exports_ortszeit_upd` AFTER UPDATE ON `sepa_exports` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `sepa_exports` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sepa_export_items_ortszeit_ins` AFTER INSERT ON `sepa_export_items` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `sepa_export_items` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sepa_export_items_ortszeit_upd` AFTER UPDATE ON `sepa_export_items` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `sepa_export_items` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_booking_transfers_ortszeit_ins` AFTER INSERT ON `booking_transfers` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `booking_transfers` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_booking_transfers_ortszeit_upd` AFTER UPDATE ON `booking_transfers` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `booking_transfers` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_paypal_imports_ortszeit_ins` AFTER INSERT ON `paypal_imports` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `paypal_imports` SET
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_paypal_imports_ortszeit_upd` AFTER UPDATE ON `paypal_imports` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
BEGIN
  UPDATE `paypal_imports` SET
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at` THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_paypal_import_transactions_ortszeit_ins` AFTER INSERT ON `paypal_import_transactions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `paypal_import_transactions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_paypal_import_transactions_ortszeit_upd` AFTER UPDATE ON `paypal_import_transactions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `paypal_import_transactions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sumup_config_ortszeit_ins` AFTER INSERT ON `sumup_config` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `sumup_config` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_sumup_config_ortszeit_upd` AFTER UPDATE ON `sumup_config` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `sumup_config` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;
