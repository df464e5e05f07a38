-- An import run writes its lines straight into `bank_import_transactions`
-- under a run of `bank_imports` that carries the id of its import in
-- progress (`bank_import_laeufe`): every page reads runs without one only.
-- Publishing clears it in one short update; a run whose process died is
-- removed by the next import, lines first, in bounded parts.
ALTER TABLE `bank_imports` ADD COLUMN `lauf_id` INT DEFAULT NULL;
CREATE INDEX IF NOT EXISTS `idx_bank_imports_lauf` ON `bank_imports` (`lauf_id`);
