-- ---------------------------------------------------------------------------
-- Local time for the newsletter tables: the same rewriting triggers as in
-- 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_newsletter_campaigns_ortszeit_ins` AFTER INSERT ON `newsletter_campaigns` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `newsletter_campaigns` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_newsletter_campaigns_ortszeit_upd` AFTER UPDATE ON `newsletter_campaigns` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `newsletter_campaigns` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_newsletter_files_ortszeit_ins` AFTER INSERT ON `newsletter_files` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `newsletter_files` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_newsletter_files_ortszeit_upd` AFTER UPDATE ON `newsletter_files` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `newsletter_files` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;
