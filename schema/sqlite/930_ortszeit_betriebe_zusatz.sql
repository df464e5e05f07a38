-- ---------------------------------------------------------------------------
-- Local time for vehicles, premises and contracts: the same rewriting
-- triggers as in 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_vehicles_ortszeit_ins` AFTER INSERT ON `betrieb_vehicles` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP OR NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betrieb_vehicles` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_vehicles_ortszeit_upd` AFTER UPDATE ON `betrieb_vehicles` FOR EACH ROW
WHEN ((NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`) OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`))
BEGIN
  UPDATE `betrieb_vehicles` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_premises_ortszeit_ins` AFTER INSERT ON `betrieb_premises` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP OR NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betrieb_premises` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_premises_ortszeit_upd` AFTER UPDATE ON `betrieb_premises` FOR EACH ROW
WHEN ((NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`) OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`))
BEGIN
  UPDATE `betrieb_premises` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_contracts_ortszeit_ins` AFTER INSERT ON `betrieb_contracts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP OR NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betrieb_contracts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_contracts_ortszeit_upd` AFTER UPDATE ON `betrieb_contracts` FOR EACH ROW
WHEN ((NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`) OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`))
BEGIN
  UPDATE `betrieb_contracts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_premise_costs_ortszeit_ins` AFTER INSERT ON `betrieb_premise_costs` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP OR NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betrieb_premise_costs` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_premise_documents_ortszeit_ins` AFTER INSERT ON `betrieb_premise_documents` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betrieb_premise_documents` SET `created_at` = datetime(NEW.`created_at`, 'localtime') WHERE rowid = NEW.rowid;
END;
