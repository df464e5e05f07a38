-- ---------------------------------------------------------------------------
-- Local time. SQLite gives CURRENT_TIMESTAMP in UTC, while the program works
-- in local time. For every table with columns that default to
-- CURRENT_TIMESTAMP, two triggers rewrite each of its date-time columns whose
-- new value equals the statement's CURRENT_TIMESTAMP (on update: and differs
-- from the old value) into local time. Other values stay as they are.
-- ---------------------------------------------------------------------------

CREATE TRIGGER IF NOT EXISTS `trg_schema_migrations_ortszeit_ins` AFTER INSERT ON `schema_migrations` FOR EACH ROW
WHEN (NEW.`applied_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `schema_migrations` SET
    `applied_at` = CASE WHEN NEW.`applied_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`applied_at`, 'localtime') ELSE `applied_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_schema_migrations_ortszeit_upd` AFTER UPDATE ON `schema_migrations` FOR EACH ROW
WHEN (NEW.`applied_at` = CURRENT_TIMESTAMP AND NEW.`applied_at` IS NOT OLD.`applied_at`)
BEGIN
  UPDATE `schema_migrations` SET
    `applied_at` = CASE WHEN NEW.`applied_at` = CURRENT_TIMESTAMP AND NEW.`applied_at` IS NOT OLD.`applied_at` THEN datetime(NEW.`applied_at`, 'localtime') ELSE `applied_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_settings_ortszeit_ins` AFTER INSERT ON `settings` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `settings` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_settings_ortszeit_upd` AFTER UPDATE ON `settings` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `settings` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_rates_ortszeit_ins` AFTER INSERT ON `tax_rates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `tax_rates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_tax_rates_ortszeit_upd` AFTER UPDATE ON `tax_rates` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `tax_rates` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_roles_ortszeit_ins` AFTER INSERT ON `roles` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `roles` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_roles_ortszeit_upd` AFTER UPDATE ON `roles` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `roles` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_users_ortszeit_ins` AFTER INSERT ON `users` FOR EACH ROW
WHEN (NEW.`locked_until` = CURRENT_TIMESTAMP)
  OR (NEW.`last_login` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `users` SET
    `locked_until` = CASE WHEN NEW.`locked_until` = CURRENT_TIMESTAMP THEN datetime(NEW.`locked_until`, 'localtime') ELSE `locked_until` END,
    `last_login` = CASE WHEN NEW.`last_login` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_login`, 'localtime') ELSE `last_login` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_users_ortszeit_upd` AFTER UPDATE ON `users` FOR EACH ROW
WHEN (NEW.`locked_until` = CURRENT_TIMESTAMP AND NEW.`locked_until` IS NOT OLD.`locked_until`)
  OR (NEW.`last_login` = CURRENT_TIMESTAMP AND NEW.`last_login` IS NOT OLD.`last_login`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `users` SET
    `locked_until` = CASE WHEN NEW.`locked_until` = CURRENT_TIMESTAMP AND NEW.`locked_until` IS NOT OLD.`locked_until` THEN datetime(NEW.`locked_until`, 'localtime') ELSE `locked_until` END,
    `last_login` = CASE WHEN NEW.`last_login` = CURRENT_TIMESTAMP AND NEW.`last_login` IS NOT OLD.`last_login` THEN datetime(NEW.`last_login`, 'localtime') ELSE `last_login` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_user_dismissed_hints_ortszeit_ins` AFTER INSERT ON `user_dismissed_hints` FOR EACH ROW
WHEN (NEW.`dismissed_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `user_dismissed_hints` SET
    `dismissed_at` = CASE WHEN NEW.`dismissed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`dismissed_at`, 'localtime') ELSE `dismissed_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_user_dismissed_hints_ortszeit_upd` AFTER UPDATE ON `user_dismissed_hints` FOR EACH ROW
WHEN (NEW.`dismissed_at` = CURRENT_TIMESTAMP AND NEW.`dismissed_at` IS NOT OLD.`dismissed_at`)
BEGIN
  UPDATE `user_dismissed_hints` SET
    `dismissed_at` = CASE WHEN NEW.`dismissed_at` = CURRENT_TIMESTAMP AND NEW.`dismissed_at` IS NOT OLD.`dismissed_at` THEN datetime(NEW.`dismissed_at`, 'localtime') ELSE `dismissed_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_user_sessions_ortszeit_ins` AFTER INSERT ON `user_sessions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`last_activity` = CURRENT_TIMESTAMP)
  OR (NEW.`revoked_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `user_sessions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `last_activity` = CASE WHEN NEW.`last_activity` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_activity`, 'localtime') ELSE `last_activity` END,
    `revoked_at` = CASE WHEN NEW.`revoked_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`revoked_at`, 'localtime') ELSE `revoked_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_user_sessions_ortszeit_upd` AFTER UPDATE ON `user_sessions` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`last_activity` = CURRENT_TIMESTAMP AND NEW.`last_activity` IS NOT OLD.`last_activity`)
  OR (NEW.`revoked_at` = CURRENT_TIMESTAMP AND NEW.`revoked_at` IS NOT OLD.`revoked_at`)
BEGIN
  UPDATE `user_sessions` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `last_activity` = CASE WHEN NEW.`last_activity` = CURRENT_TIMESTAMP AND NEW.`last_activity` IS NOT OLD.`last_activity` THEN datetime(NEW.`last_activity`, 'localtime') ELSE `last_activity` END,
    `revoked_at` = CASE WHEN NEW.`revoked_at` = CURRENT_TIMESTAMP AND NEW.`revoked_at` IS NOT OLD.`revoked_at` THEN datetime(NEW.`revoked_at`, 'localtime') ELSE `revoked_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_audit_log_ortszeit_ins` AFTER INSERT ON `audit_log` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `audit_log` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_audit_log_ortszeit_upd` AFTER UPDATE ON `audit_log` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `audit_log` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_encrypted_credentials_ortszeit_ins` AFTER INSERT ON `encrypted_credentials` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `encrypted_credentials` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_encrypted_credentials_ortszeit_upd` AFTER UPDATE ON `encrypted_credentials` FOR EACH ROW
WHEN (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `encrypted_credentials` SET
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_webauthn_credentials_ortszeit_ins` AFTER INSERT ON `webauthn_credentials` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`last_used_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `webauthn_credentials` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `last_used_at` = CASE WHEN NEW.`last_used_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`last_used_at`, 'localtime') ELSE `last_used_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_webauthn_credentials_ortszeit_upd` AFTER UPDATE ON `webauthn_credentials` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`last_used_at` = CURRENT_TIMESTAMP AND NEW.`last_used_at` IS NOT OLD.`last_used_at`)
BEGIN
  UPDATE `webauthn_credentials` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `last_used_at` = CASE WHEN NEW.`last_used_at` = CURRENT_TIMESTAMP AND NEW.`last_used_at` IS NOT OLD.`last_used_at` THEN datetime(NEW.`last_used_at`, 'localtime') ELSE `last_used_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_chart_of_accounts_ortszeit_ins` AFTER INSERT ON `chart_of_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `chart_of_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_chart_of_accounts_ortszeit_upd` AFTER UPDATE ON `chart_of_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `chart_of_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_fiscal_years_ortszeit_ins` AFTER INSERT ON `fiscal_years` FOR EACH ROW
WHEN (NEW.`closed_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `fiscal_years` SET
    `closed_at` = CASE WHEN NEW.`closed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`closed_at`, 'localtime') ELSE `closed_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_fiscal_years_ortszeit_upd` AFTER UPDATE ON `fiscal_years` FOR EACH ROW
WHEN (NEW.`closed_at` = CURRENT_TIMESTAMP AND NEW.`closed_at` IS NOT OLD.`closed_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `fiscal_years` SET
    `closed_at` = CASE WHEN NEW.`closed_at` = CURRENT_TIMESTAMP AND NEW.`closed_at` IS NOT OLD.`closed_at` THEN datetime(NEW.`closed_at`, 'localtime') ELSE `closed_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_accounts_ortszeit_ins` AFTER INSERT ON `bank_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `bank_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bank_accounts_ortszeit_upd` AFTER UPDATE ON `bank_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `bank_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bookings_ortszeit_ins` AFTER INSERT ON `bookings` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `bookings` SET
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_bookings_ortszeit_upd` AFTER UPDATE ON `bookings` FOR EACH ROW
WHEN (NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `bookings` SET
    `imported_at` = CASE WHEN NEW.`imported_at` = CURRENT_TIMESTAMP AND NEW.`imported_at` IS NOT OLD.`imported_at` THEN datetime(NEW.`imported_at`, 'localtime') ELSE `imported_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betriebe_ortszeit_ins` AFTER INSERT ON `betriebe` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betriebe` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betriebe_ortszeit_upd` AFTER UPDATE ON `betriebe` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `betriebe` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_vat_accounts_ortszeit_ins` AFTER INSERT ON `betrieb_vat_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `betrieb_vat_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_betrieb_vat_accounts_ortszeit_upd` AFTER UPDATE ON `betrieb_vat_accounts` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `betrieb_vat_accounts` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_groups_ortszeit_ins` AFTER INSERT ON `customer_groups` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customer_groups` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customer_groups_ortszeit_upd` AFTER UPDATE ON `customer_groups` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `customer_groups` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customers_ortszeit_ins` AFTER INSERT ON `customers` FOR EACH ROW
WHEN (NEW.`vat_id_verified_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `customers` SET
    `vat_id_verified_at` = CASE WHEN NEW.`vat_id_verified_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`vat_id_verified_at`, 'localtime') ELSE `vat_id_verified_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_customers_ortszeit_upd` AFTER UPDATE ON `customers` FOR EACH ROW
WHEN (NEW.`vat_id_verified_at` = CURRENT_TIMESTAMP AND NEW.`vat_id_verified_at` IS NOT OLD.`vat_id_verified_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `customers` SET
    `vat_id_verified_at` = CASE WHEN NEW.`vat_id_verified_at` = CURRENT_TIMESTAMP AND NEW.`vat_id_verified_at` IS NOT OLD.`vat_id_verified_at` THEN datetime(NEW.`vat_id_verified_at`, 'localtime') ELSE `vat_id_verified_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_products_ortszeit_ins` AFTER INSERT ON `products` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `products` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_products_ortszeit_upd` AFTER UPDATE ON `products` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
BEGIN
  UPDATE `products` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_documents_ortszeit_ins` AFTER INSERT ON `documents` FOR EACH ROW
WHEN (NEW.`locked_at` = CURRENT_TIMESTAMP)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP)
  OR (NEW.`downloaded_at` = CURRENT_TIMESTAMP)
  OR (NEW.`email_sent_at` = CURRENT_TIMESTAMP)
  OR (NEW.`written_off_at` = CURRENT_TIMESTAMP)
  OR (NEW.`printed_at` = CURRENT_TIMESTAMP)
  OR (NEW.`offer_followed_up_at` = CURRENT_TIMESTAMP)
  OR (NEW.`offer_decided_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `documents` SET
    `locked_at` = CASE WHEN NEW.`locked_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`locked_at`, 'localtime') ELSE `locked_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END,
    `downloaded_at` = CASE WHEN NEW.`downloaded_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`downloaded_at`, 'localtime') ELSE `downloaded_at` END,
    `email_sent_at` = CASE WHEN NEW.`email_sent_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`email_sent_at`, 'localtime') ELSE `email_sent_at` END,
    `written_off_at` = CASE WHEN NEW.`written_off_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`written_off_at`, 'localtime') ELSE `written_off_at` END,
    `printed_at` = CASE WHEN NEW.`printed_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`printed_at`, 'localtime') ELSE `printed_at` END,
    `offer_followed_up_at` = CASE WHEN NEW.`offer_followed_up_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`offer_followed_up_at`, 'localtime') ELSE `offer_followed_up_at` END,
    `offer_decided_at` = CASE WHEN NEW.`offer_decided_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`offer_decided_at`, 'localtime') ELSE `offer_decided_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_documents_ortszeit_upd` AFTER UPDATE ON `documents` FOR EACH ROW
WHEN (NEW.`locked_at` = CURRENT_TIMESTAMP AND NEW.`locked_at` IS NOT OLD.`locked_at`)
  OR (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
  OR (NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at`)
  OR (NEW.`downloaded_at` = CURRENT_TIMESTAMP AND NEW.`downloaded_at` IS NOT OLD.`downloaded_at`)
  OR (NEW.`email_sent_at` = CURRENT_TIMESTAMP AND NEW.`email_sent_at` IS NOT OLD.`email_sent_at`)
  OR (NEW.`written_off_at` = CURRENT_TIMESTAMP AND NEW.`written_off_at` IS NOT OLD.`written_off_at`)
  OR (NEW.`printed_at` = CURRENT_TIMESTAMP AND NEW.`printed_at` IS NOT OLD.`printed_at`)
  OR (NEW.`offer_followed_up_at` = CURRENT_TIMESTAMP AND NEW.`offer_followed_up_at` IS NOT OLD.`offer_followed_up_at`)
  OR (NEW.`offer_decided_at` = CURRENT_TIMESTAMP AND NEW.`offer_decided_at` IS NOT OLD.`offer_decided_at`)
BEGIN
  UPDATE `documents` SET
    `locked_at` = CASE WHEN NEW.`locked_at` = CURRENT_TIMESTAMP AND NEW.`locked_at` IS NOT OLD.`locked_at` THEN datetime(NEW.`locked_at`, 'localtime') ELSE `locked_at` END,
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END,
    `updated_at` = CASE WHEN NEW.`updated_at` = CURRENT_TIMESTAMP AND NEW.`updated_at` IS NOT OLD.`updated_at` THEN datetime(NEW.`updated_at`, 'localtime') ELSE `updated_at` END,
    `downloaded_at` = CASE WHEN NEW.`downloaded_at` = CURRENT_TIMESTAMP AND NEW.`downloaded_at` IS NOT OLD.`downloaded_at` THEN datetime(NEW.`downloaded_at`, 'localtime') ELSE `downloaded_at` END,
    `email_sent_at` = CASE WHEN NEW.`email_sent_at` = CURRENT_TIMESTAMP AND NEW.`email_sent_at` IS NOT OLD.`email_sent_at` THEN datetime(NEW.`email_sent_at`, 'localtime') ELSE `email_sent_at` END,
    `written_off_at` = CASE WHEN NEW.`written_off_at` = CURRENT_TIMESTAMP AND NEW.`written_off_at` IS NOT OLD.`written_off_at` THEN datetime(NEW.`written_off_at`, 'localtime') ELSE `written_off_at` END,
    `printed_at` = CASE WHEN NEW.`printed_at` = CURRENT_TIMESTAMP AND NEW.`printed_at` IS NOT OLD.`printed_at` THEN datetime(NEW.`printed_at`, 'localtime') ELSE `printed_at` END,
    `offer_followed_up_at` = CASE WHEN NEW.`offer_followed_up_at` = CURRENT_TIMESTAMP AND NEW.`offer_followed_up_at` IS NOT OLD.`offer_followed_up_at` THEN datetime(NEW.`offer_followed_up_at`, 'localtime') ELSE `offer_followed_up_at` END,
    `offer_decided_at` = CASE WHEN NEW.`offer_decided_at` = CURRENT_TIMESTAMP AND NEW.`offer_decided_at` IS NOT OLD.`offer_decided_at` THEN datetime(NEW.`offer_decided_at`, 'localtime') ELSE `offer_decided_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_payments_ortszeit_ins` AFTER INSERT ON `payments` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP)
BEGIN
  UPDATE `payments` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER IF NOT EXISTS `trg_payments_ortszeit_upd` AFTER UPDATE ON `payments` FOR EACH ROW
WHEN (NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at`)
BEGIN
  UPDATE `payments` SET
    `created_at` = CASE WHEN NEW.`created_at` = CURRENT_TIMESTAMP AND NEW.`created_at` IS NOT OLD.`created_at` THEN datetime(NEW.`created_at`, 'localtime') ELSE `created_at` END
  WHERE rowid = NEW.rowid;
END;

-- The seed rows above were written before these triggers existed, so their
-- defaulted time stamps are still UTC: bring them to local time as well.
-- (Only on a new database: one that has update-ledger rows is left alone.)
UPDATE `settings` SET `updated_at` = datetime(`updated_at`, 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM `schema_migrations`);
UPDATE `tax_rates` SET `created_at` = datetime(`created_at`, 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM `schema_migrations`);
UPDATE `roles` SET `created_at` = datetime(`created_at`, 'localtime'), `updated_at` = datetime(`updated_at`, 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM `schema_migrations`);
UPDATE `users` SET `created_at` = datetime(`created_at`, 'localtime'), `updated_at` = datetime(`updated_at`, 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM `schema_migrations`);
UPDATE `fiscal_years` SET `created_at` = datetime(`created_at`, 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM `schema_migrations`);
UPDATE `customer_groups` SET `created_at` = datetime(`created_at`, 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM `schema_migrations`);
