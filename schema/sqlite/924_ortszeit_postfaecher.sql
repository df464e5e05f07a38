-- ---------------------------------------------------------------------------
-- Local time for the POP3 mailboxes and their intake log: the same
-- rewriting triggers as in 920_ortszeit.sql.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_pop3_accounts_ortszeit_ins` AFTER INSERT ON `pop3_accounts` FOR EACH ROW
WHEN (NEW.`last_run_at` = CURRENT_TIMESTAMP OR NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `pop3_accounts` SET
    `last_run_at` = CASE WHEN NEW.`last_run_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_run_at`, 'localtime') ELSE `last_run_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_pop3_accounts_ortszeit_upd` AFTER UPDATE ON `pop3_accounts` FOR EACH ROW
WHEN ((NEW.`last_run_at` = CURRENT_TIMESTAMP AND NEW.`last_run_at` IS NOT OLD.`last_run_at`) OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`))
BEGIN
  UPDATE `pop3_accounts` SET
    `last_run_at` = CASE WHEN NEW.`last_run_at` = CURRENT_TIMESTAMP AND NEW.`last_run_at` IS NOT OLD.`last_run_at` THEN datetime(NEW.`last_run_at`, 'localtime') ELSE `last_run_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_pop3_fetch_log_ortszeit_ins` AFTER INSERT ON `pop3_fetch_log` FOR EACH ROW
WHEN (NEW.`email_date` = CURRENT_TIMESTAMP OR NEW.`fetched_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `pop3_fetch_log` SET
    `email_date` = CASE WHEN NEW.`email_date` = CURRENT_TIMESTAMP THEN datetime(NEW.`email_date`, 'localtime') ELSE `email_date` END,
    `fetched_at` = CASE WHEN NEW.`fetched_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`fetched_at`, 'localtime') ELSE `fetched_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_pop3_fetch_log_ortszeit_upd` AFTER UPDATE ON `pop3_fetch_log` FOR EACH ROW
WHEN ((NEW.`email_date` = CURRENT_TIMESTAMP AND NEW.`email_date` IS NOT OLD.`email_date`) OR (NEW.`fetched_at` = CURRENT_TIMESTAMP AND NEW.`fetched_at` IS NOT OLD.`fetched_at`))
BEGIN
  UPDATE `pop3_fetch_log` SET
    `email_date` = CASE WHEN NEW.`email_date` = CURRENT_TIMESTAMP AND NEW.`email_date` IS NOT OLD.`email_date` THEN datetime(NEW.`email_date`, 'localtime') ELSE `email_date` END,
    `fetched_at` = CASE WHEN NEW.`fetched_at` = CURRENT_TIMESTAMP AND NEW.`fetched_at` IS NOT OLD.`fetched_at` THEN datetime(NEW.`fetched_at`, 'localtime') ELSE `fetched_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_pop3_fetch_attachments_ortszeit_ins` AFTER INSERT ON `pop3_fetch_attachments` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `pop3_fetch_attachments` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_pop3_fetch_attachments_ortszeit_upd` AFTER UPDATE ON `pop3_fetch_attachments` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `pop3_fetch_attachments` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;
