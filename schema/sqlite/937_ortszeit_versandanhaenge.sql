-- ---------------------------------------------------------------------------
-- Local time of the automatic mail attachments and their log: SQLite fills
-- CURRENT_TIMESTAMP in UTC, these triggers turn it into local time.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_mail_auto_attachments_ortszeit_ins` AFTER INSERT ON `mail_auto_attachments` FOR EACH ROW
WHEN ((NEW.`created_at` = CURRENT_TIMESTAMP) OR (NEW.`updated_at` = CURRENT_TIMESTAMP))
BEGIN
  UPDATE `mail_auto_attachments` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_mail_auto_attachments_ortszeit_upd` AFTER UPDATE ON `mail_auto_attachments` FOR EACH ROW
WHEN ((NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`) OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`))
BEGIN
  UPDATE `mail_auto_attachments` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_mail_auto_attachment_log_ortszeit_ins` AFTER INSERT ON `mail_auto_attachment_log` FOR EACH ROW
WHEN (NEW.`sent_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `mail_auto_attachment_log` SET
    `sent_at` = CASE WHEN NEW.`sent_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`sent_at`, 'localtime') ELSE `sent_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_mail_auto_attachment_log_ortszeit_upd` AFTER UPDATE ON `mail_auto_attachment_log` FOR EACH ROW
WHEN (NEW.`sent_at` = CURRENT_TIMESTAMP AND NEW.`sent_at` IS NOT OLD.`sent_at`)
BEGIN
  UPDATE `mail_auto_attachment_log` SET
    `sent_at` = CASE WHEN NEW.`sent_at` = CURRENT_TIMESTAMP AND NEW.`sent_at` IS NOT OLD.`sent_at` THEN datetime(NEW.`sent_at`, 'localtime') ELSE `sent_at` END
  WHERE rowid = NEW.rowid;
END;
