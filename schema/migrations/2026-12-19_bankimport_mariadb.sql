-- Statement lines belong to their import run: deleting a run deletes its
-- lines. Lines of runs that no longer exist were unreachable and are
-- dropped first, so that the key can be added.
-- guard: SELECT COUNT(*) FROM information_schema.referential_constraints WHERE constraint_schema = DATABASE() AND table_name = 'bank_import_transactions' AND constraint_name = 'fk_import_tx_import'
DELETE FROM `bank_import_transactions` WHERE `import_id` NOT IN (SELECT `id` FROM `bank_imports`);
ALTER TABLE `bank_import_transactions`
  ADD CONSTRAINT `fk_import_tx_import` FOREIGN KEY (`import_id`) REFERENCES `bank_imports` (`id`) ON DELETE CASCADE;
